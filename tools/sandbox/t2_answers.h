// The corporate return service of the sandbox: one path answers the file return, the attachments
// and the broadcast messages, told apart as the service tells them apart (the SOAPAction of the
// broadcast request, the fileReturn element of the file return).
//
// Default answers accept what they are sent:
//   file return   a confirmation number (fresh, "SBT" and five digits) and a message;
//   attachments   a confirmation number and a message saying how many bytes arrived and how many
//                 the request announced;
//   broadcast     two notices, priority "01" and "02".
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kxsandbox {

class Sandbox;

namespace t2 {

inline constexpr const char* kT2Path = "/ebci/tgif/t2ws/services/T2FileReturnService";

// One error of a rejection: its code and its English message.
using T2Error = std::pair<std::string, std::string>;

struct T2AnswerParts {
  std::string confirmation;           // empty: no ReturnConfirmation
  std::vector<std::string> messages;  // ReturnMessage texts (English and French alike)
  std::vector<T2Error> errors;        // one ErrorMessage each, in one ReturnError
};
// "tgif:FileReturnResponse" and "tgif:AttachFilesResponse" answers.
std::string FileReturnAnswerText(const T2AnswerParts& parts);
std::string AttachFilesAnswerText(const T2AnswerParts& parts);

struct Notice {
  std::string english;
  std::string french;
  std::string priority = "02";
};
// A "tgif:BroadcastMessagesResponse" with the notices (texts as given: entity references stay).
std::string BroadcastAnswerText(const std::vector<Notice>& notices);

void InstallT2Answers(Sandbox& sandbox);

}  // namespace t2
}  // namespace kxsandbox

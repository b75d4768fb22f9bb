// The Quebec services of the sandbox: TP-1 filing, the supporting-documents transaction and the MR-69
// mandate, with the default answers an authority gives a well-formed request and builders for the
// answers tests and scenarios script.
//
// Default answers accept what they are sent:
//   TP-1               TransmettreDeclarationPrepTediResponse with a fresh confirmation number;
//   supporting docs    by the request's action: a transaction id (opening), "Succes" (each document),
//                      "Succes" and a fresh acknowledgement number (closing), each as a multipart
//                      (XOP) answer;
//   MR-69              EnvRepMandat with "Succes" and a fresh acknowledgement number.
// Fresh numbers count up per sandbox from 700000001.
#pragma once

#include <string>
#include <vector>

namespace kxsandbox {

class Sandbox;

namespace quebec {

inline constexpr const char* kTp1Path = "/ted/TransmissionDeclarations.asmx";
inline constexpr const char* kSupportingPath = "/pj/PiecesJustificatives.svc";
inline constexpr const char* kMandatePath = "/mr69/TransmettreMandatRep.svc";

// The TP-1 answer: a SOAP 1.1 envelope without declaration around the answer element.
std::string Tp1AnswerText(const std::string& resultText, const std::string& confirmation,
                          const std::vector<std::string>& errorCodes = {});
std::string Tp1FaultText(const std::string& reason);

// One message of a "ListeMessages": code, severity and its descriptions as (language, text).
struct Message {
  std::string code;
  std::string severity;
  std::vector<std::pair<std::string, std::string>> descriptions;
};
std::string MessageListText(const std::vector<Message>& messages);

// A SOAP 1.2 envelope (header and body) around `body`, wrapped in a multipart (XOP) answer.
std::string MultipartAnswerText(const std::string& body);
// The same envelope, bare (the mandate service answers without the multipart wrapping).
std::string Soap12Envelope(const std::string& body);

// The answer elements of the three stages; an empty field leaves its element out.
std::string OpeningAnswer(const std::string& transactionId, const std::string& messages = {});
std::string DocumentAnswer(const std::string& status, const std::string& messages = {});
std::string ClosingAnswer(const std::string& status, const std::string& acknowledgement,
                          const std::string& messages = {});
std::string MandateAnswer(const std::string& status, const std::string& acknowledgement,
                          const std::string& messages = {});

void InstallQuebecAnswers(Sandbox& sandbox);

}  // namespace quebec
}  // namespace kxsandbox

/*
 * Builds the XML answers of one service path and installs a default that chooses among them from
 * the request alone. The SOAPAction header is tested first, then the body for a fileReturn start
 * tag, and whatever is left counts as attachments. Each answer text passes through cra::Envelope
 * before it is returned. File returns and attachments draw their confirmation numbers from one
 * shared counter; broadcasts take none.
 */
#include "sandbox/t2_answers.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "platform/xml.h"
#include "sandbox/cra_answers.h"
#include "sandbox/sandbox.h"

namespace kxsandbox::t2 {
namespace {

constexpr const char* kTgifNamespace = "http://www.cra-arc.gc.ca/xmlns/tgif";

std::string Element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + kx::platform::EscapeXml(text) + "</" + name + ">";
}

// An empty part leaves its element out altogether. The function hides the struct of the same name
// in this namespace, yet Answer::Text further down still reaches the struct, because lookup before
// :: ignores functions.
std::string Answer(const char* element, const T2AnswerParts& parts) {
  // The prefix is declared on the outer element, which covers all the nested tgif elements.
  std::string body = "<tgif:" + std::string(element) + " xmlns:tgif=\"" + kTgifNamespace + "\">";
  if (!parts.confirmation.empty()) {
    body += "<tgif:ReturnConfirmation>" + Element("tgif:ConfirmationNumber", parts.confirmation) +
            Element("tgif:Timestamp", "2024-06-01T10:00:00") + "</tgif:ReturnConfirmation>";
  }
  for (const std::string& message : parts.messages) {
    body += "<tgif:ReturnMessage>" + Element("tgif:EnglishMessageText", message) +
            Element("tgif:FrenchMessageText", message) + "</tgif:ReturnMessage>";
  }
  if (!parts.errors.empty()) {
    body += "<tgif:ReturnError>";
    for (const T2Error& error : parts.errors) {
      body += "<tgif:ErrorMessage>" + Element("tgif:ErrorCode", error.first) +
              Element("tgif:EnglishMessageText", error.second) + Element("tgif:FrenchMessageText", error.second) +
              "</tgif:ErrorMessage>";
    }
    body += "</tgif:ReturnError>";
  }
  return cra::Envelope(body + "</tgif:" + element + ">");
}

class Numbers {
 public:
  std::string Next() {
    // The modulo keeps the number to five digits, so the text fits the buffer: the first call
    // gives SBT00001, and SBT99999 is followed by SBT00000.
    char text[16];
    std::snprintf(text, sizeof text, "SBT%05u", next_.fetch_add(1) % 100000u);
    return text;
  }

 private:
  std::atomic<unsigned> next_{1};
};

}  // namespace

std::string FileReturnAnswerText(const T2AnswerParts& parts) { return Answer("FileReturnResponse", parts); }

std::string AttachFilesAnswerText(const T2AnswerParts& parts) { return Answer("AttachFilesResponse", parts); }

// Only the priority is escaped here, so the caller's notice texts must already be valid as element
// content.
std::string BroadcastAnswerText(const std::vector<Notice>& notices) {
  std::string body = "<tgif:BroadcastMessagesResponse xmlns:tgif=\"" + std::string(kTgifNamespace) + "\">";
  for (const Notice& notice : notices) {
    // The texts go in as given, so that a scripted notice can carry the service's entity references.
    body += "<tgif:BroadcastMessage><tgif:EnglishMessageText>" + notice.english +
            "</tgif:EnglishMessageText><tgif:FrenchMessageText>" + notice.french +
            "</tgif:FrenchMessageText>" + Element("tgif:MessagePriority", notice.priority) + "</tgif:BroadcastMessage>";
  }
  return cra::Envelope(body + "</tgif:BroadcastMessagesResponse>");
}

void InstallT2Answers(Sandbox& sandbox) {
  // The handler holds the counter through the shared pointer, so it lives as long as the installed
  // default, and each installation counts from 1 again. It is atomic because connections are
  // served on separate threads.
  auto numbers = std::make_shared<Numbers>();
  sandbox.SetDefault(kT2Path, AnswerFunction([numbers](const RecordedRequest& request) {
    if (request.Header("SOAPAction") == "GetBroadcastMessages") {
      return Answer::Text(BroadcastAnswerText(
          {{"Service will be interrupted on Sunday from 01:00 to 05:00.",
            "Le service sera interrompu dimanche de 01:00 &agrave; 05:00.", "01"},
           {"The T2 schedules for this year are available.", "Les annexes T2 de l&apos;ann&eacute;e sont offertes.",
            "02"}}));
    }
    T2AnswerParts parts;
    parts.confirmation = numbers->Next();
    // The space after the name means the tag must carry something more, such as a namespace
    // declaration, to count as a file return.
    if (request.body.find("<tgif:fileReturn ") != std::string::npos) {
      parts.messages = {"Your corporation income tax return has been received."};
      return Answer::Text(FileReturnAnswerText(parts));
    }
    parts.messages = {"Your attachments have been received: " + std::to_string(request.body.size()) +
                      " bytes arrived, " + request.Header("Content-Length") + " were announced."};
    return Answer::Text(AttachFilesAnswerText(parts));
  }));
}

}  // namespace kxsandbox::t2

/*
 * Plays the Alberta filing service inside the sandbox: the installed handler inspects each request
 * body, picks a code, and AnswerText wraps that code in a one-line SOAP 1.2 envelope.
 */
#include "sandbox/alberta_answers.h"

#include <atomic>
#include <memory>

#include "sandbox/sandbox.h"

namespace kxsandbox::alberta {

std::string AnswerText(const std::vector<std::pair<std::string, std::string>>& returns) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">"
      "<env:Body><ns0:fileReturnResponse xmlns:ns0=\"http://ws.citnetfile.finance.alberta.ca/\">";
  for (const auto& [code, type] : returns) {
    text += "<return><ns0:code>" + code + "</ns0:code><ns0:type>" + type + "</ns0:type></return>";
  }
  text += "</ns0:fileReturnResponse></env:Body></env:Envelope>\r\n";
  return text;
}

void InstallAlbertaAnswers(Sandbox& sandbox) {
  // An atomic cannot be copied, so the handler holds it through a shared_ptr and its copies count
  // on from one value.
  auto next = std::make_shared<std::atomic<unsigned>>(900000001u);
  sandbox.SetDefault(kPath, AnswerFunction([next](const RecordedRequest& request) {
    const std::size_t open = request.body.find("<arg0><![CDATA[");
    // The marker is 15 characters long, so open + 15 is where the CDATA content starts; "]]>"
    // right there means an empty return.
    const bool filled = request.body.find("fileReturn") != std::string::npos && open != std::string::npos &&
                        request.body.compare(open + 15, 3, "]]>") != 0;
    if (!filled) return Answer::Text(AnswerText({{"40001", "The return is empty."}}), 200, "application/soap+xml");
    return Answer::Text(AnswerText({{"30001", std::to_string(next->fetch_add(1))}}), 200, "application/soap+xml");
  }));
}

}  // namespace kxsandbox::alberta

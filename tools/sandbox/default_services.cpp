// Default answers of the services the sandbox stands in for. Each service's feature adds the answer
// an authority gives to a well-formed request here; scenarios and tests script everything else.
#include <string>

#include "sandbox/autofill_answers.h"
#include "sandbox/cra_answers.h"
#include "sandbox/sandbox.h"
#include "sandbox/web_bridge_answers.h"

namespace kxsandbox {

void InstallDefaultServices(Sandbox& sandbox) {
  cra::InstallCraAnswers(sandbox);
  bridge::InstallWebBridgeAnswers(sandbox);
  autofill::InstallTddAnswers(sandbox);
  autofill::InstallAfrAnswers(sandbox);
  autofill::InstallTdfAnswers(sandbox);
  // The local test page acknowledges whatever it is sent, so a preparer can check the whole path of
  // a transmission without reaching an authority.
  sandbox.SetDefault("/sendfilexml.asp", AnswerFunction([](const RecordedRequest& request) {
    return Answer::Text(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
        "<LocalTestResponse><receivedBytes>" +
        std::to_string(request.body.size()) +
        "</receivedBytes></LocalTestResponse></soapenv:Body></soapenv:Envelope>\r\n");
  }));
}

}  // namespace kxsandbox

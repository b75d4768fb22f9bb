// Default answers of the services the sandbox stands in for. Each service's feature adds the answer
// an authority gives to a well-formed request here; scenarios and tests script everything else.
#include <string>

#include "sandbox/alberta_answers.h"
#include "sandbox/autofill_answers.h"
#include "sandbox/cra_answers.h"
#include "sandbox/federal_filing_answers.h"
#include "sandbox/quebec_answers.h"
#include "sandbox/quebec_co17_answers.h"
#include "sandbox/sandbox.h"
#include "sandbox/t2_answers.h"
#include "sandbox/t2_submit_answers.h"
#include "sandbox/t3_answers.h"
#include "sandbox/web_bridge_answers.h"

namespace kxsandbox {

void InstallDefaultServices(Sandbox& sandbox) {
  cra::InstallCraAnswers(sandbox);
  bridge::InstallWebBridgeAnswers(sandbox);
  t3::InstallT3Answers(sandbox);
  t2::InstallT2Answers(sandbox);
  federal::InstallFederalFilingAnswers(sandbox);
  quebec::InstallQuebecAnswers(sandbox);
  alberta::InstallAlbertaAnswers(sandbox);
  t2submit::InstallT2SubmitAnswers(sandbox);
  co17::InstallCo17Answers(sandbox);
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

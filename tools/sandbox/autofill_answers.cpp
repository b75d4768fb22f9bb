#include "sandbox/autofill_answers.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "sandbox/cra_answers.h"
#include "sandbox/sandbox.h"

namespace kxsandbox::autofill {
namespace {

constexpr const char* kTddNamespace = "http://www.cra-arc.gc.ca/xmlns/tdd/2-9-0";

std::string Response(const char* element, const std::string& children) {
  return cra::Envelope(std::string("<tdd:") + element + " xmlns:tdd=\"" + kTddNamespace + "\">" + children +
                       "</tdd:" + element + ">");
}

}  // namespace

std::string TddPath(int taxYear, bool certificationTest) {
  return "/ebci/awsc/tdd/ws/" + std::to_string(taxYear) +
         (certificationTest ? "/CertTestDeliveryService" : "/TaxDataDeliveryService");
}

std::string StageAnswerText(const std::string& returnCode, const std::string& token) {
  std::string children = "<tdd:ReturnCode>" + returnCode + "</tdd:ReturnCode>";
  if (!token.empty()) children += "<tdd:TokenIdentifier>" + token + "</tdd:TokenIdentifier>";
  return Response("StageTDDEFileResponse", children);
}

std::string FetchCodeAnswerText(const std::string& returnCode, const std::string& token) {
  std::string children = "<tdd:ReturnCode>" + returnCode + "</tdd:ReturnCode>";
  if (!token.empty()) children += "<tdd:TokenIdentifier>" + token + "</tdd:TokenIdentifier>";
  return Response("GetTDDEFileResponse", children);
}

std::string DeliveryAnswerText(const std::string& sin, const std::string& result) {
  return Response("GetTDDEFileResponse",
                  "<tdd:EFileTaxDataDelivery><tdd:Manifest><tdd:ManifestLine>"
                  "<tdd:ReferencedIndividualTaxpayerIdentifier>" +
                      sin + "</tdd:ReferencedIndividualTaxpayerIdentifier><tdd:Result>" + result +
                      "</tdd:Result></tdd:ManifestLine></tdd:Manifest>"
                      "<tdd:T4Slip><tdd:EmploymentIncomeAmount>51234.56</tdd:EmploymentIncomeAmount></tdd:T4Slip>"
                      "</tdd:EFileTaxDataDelivery>");
}

void InstallTddAnswers(Sandbox& sandbox) {
  auto counter = std::make_shared<std::atomic<int>>(0);
  const AnswerFunction answer = [counter](const RecordedRequest& request) {
    if (request.body.find("<StageTDDEFile") != std::string::npos) {
      char token[32];
      std::snprintf(token, sizeof token, "TDDSBX%07d", ++*counter);
      return Answer::Text(StageAnswerText("0", token));
    }
    if (request.body.find("<GetTDDEFile") != std::string::npos) {
      return Answer::Text(DeliveryAnswerText("046454286", "Data delivered"));
    }
    return Answer::Text(cra::FaultText("The request names no operation of this service."), 500);
  };
  for (int year = 2015; year <= 2035; ++year) {
    sandbox.SetDefault(TddPath(year, false), answer);
    sandbox.SetDefault(TddPath(year, true), answer);
  }
}

}  // namespace kxsandbox::autofill

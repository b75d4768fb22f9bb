/*
 * Produces the sandbox's default answers for three tax-data services: T1 delivery, T2 delivery and
 * Quebec fiscal data. Text builders turn values into XML, and the install functions register
 * handlers that call those builders on the paths of each service. The T1 and T2 handlers choose
 * the operation by searching the request body and number their stage tokens from a counter made
 * per install call; the Quebec handler keeps no state. The builders insert their arguments
 * unescaped, so a value with markup characters must arrive already escaped.
 */
#include "sandbox/autofill_answers.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "sandbox/cra_answers.h"
#include "sandbox/sandbox.h"

namespace kxsandbox::autofill {
namespace {

constexpr const char* kTddNamespace = "http://www.cra-arc.gc.ca/xmlns/tdd/2-9-0";

// Declares the tdd prefix on the response element itself, so the children passed in can use it
// without declaring it again.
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
  // An empty token leaves the element out altogether instead of sending an empty one.
  if (!token.empty()) children += "<tdd:TokenIdentifier>" + token + "</tdd:TokenIdentifier>";
  return Response("StageTDDEFileResponse", children);
}

// The response element has the same name as in DeliveryAnswerText, so a client can tell a bare
// code from a delivery only by the children.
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
  // The handler is registered on many paths below, and its copies share this counter, so tokens
  // stay distinct across the years and modes of one install.
  auto counter = std::make_shared<std::atomic<int>>(0);
  const AnswerFunction answer = [counter](const RecordedRequest& request) {
    // The search text has the "<" but no closing ">", so a tag with attributes or a longer name
    // also matches, while one with a namespace prefix does not.
    if (request.body.find("<StageTDDEFile") != std::string::npos) {
      char token[32];
      // The increment happens before the value is used, so the first token is TDDSBX0000001 and
      // each further stage request gets the next number.
      std::snprintf(token, sizeof token, "TDDSBX%07d", ++*counter);
      return Answer::Text(StageAnswerText("0", token));
    }
    // A fetch gets the delivery at once, whatever token it sends, so a waiting period has to be
    // scripted ahead of this default.
    if (request.body.find("<GetTDDEFile") != std::string::npos) {
      return Answer::Text(DeliveryAnswerText("046454286", "Data delivered"));
    }
    return Answer::Text(cra::FaultText("The request names no operation of this service."), 500);
  };
  // Both ends are included: 21 years with two modes give 42 paths.
  for (int year = 2015; year <= 2035; ++year) {
    sandbox.SetDefault(TddPath(year, false), answer);
    sandbox.SetDefault(TddPath(year, true), answer);
  }
}

namespace {

constexpr const char* kBnNamespace = "http://www.cra-arc.gc.ca/xmlns/tdd/bn/1-0-0";

std::string BnResponse(const char* element, const std::string& children) {
  return cra::Envelope(std::string("<bn:") + element + " xmlns:bn=\"" + kBnNamespace + "\">" + children + "</bn:" +
                       element + ">");
}

std::string Bn(const char* name, const std::string& value) {
  return std::string("<bn:") + name + ">" + value + "</bn:" + name + ">";
}

// The text of the first element `name` of a request, or "".
std::string RequestValue(const std::string& body, const std::string& name) {
  // Matches a bare start tag only, so an element written with attributes counts as absent.
  const std::size_t start = body.find("<" + name + ">");
  if (start == std::string::npos) return {};
  // Skips the name and its two angle brackets: for "b:NAS" that is 5 + 2 = 7 characters, the
  // length of the whole start tag.
  const std::size_t from = start + name.size() + 2;
  const std::size_t end = body.find("</" + name + ">", from);
  // A missing end tag counts as no value. The text comes back in the request's own escaped form,
  // so it can be placed in an answer as it is.
  return end == std::string::npos ? std::string() : body.substr(from, end - from);
}

}  // namespace

// The service names differ from those of TddPath, so the T1 and T2 defaults can be installed in
// one sandbox without sharing a path.
std::string AfrPath(const std::string& release, bool certificationTest) {
  return "/ebci/awsc/tdd/ws/" + release + (certificationTest ? "/CertTestT2Service" : "/T2TaxDataDeliveryService");
}

std::string AfrStageAnswerText(const std::string& returnCode, const std::string& token) {
  std::string children = Bn("ReturnCode", returnCode);
  if (!token.empty()) children += Bn("TokenIdentifier", token);
  return BnResponse("StageTDDT2Response", children);
}

std::string AfrAccessTokenAnswerText(const std::string& returnCode, const std::string& dataToken) {
  return BnResponse("GetTDDAccessTokenResponse", Bn("ReturnCode", returnCode) + Bn("DataAccessTokenIdentifier", dataToken));
}

std::string AfrDataChoicesAnswerText(const std::string& returnCode, const std::vector<AfrReturn>& returns,
                                     const std::vector<AfrNotice>& notices) {
  // Both list elements are written even when their vectors are empty, so the answer keeps its
  // shape.
  std::string children = Bn("ReturnCode", returnCode) + "<bn:AvailableReturns>";
  for (const AfrReturn& r : returns) {
    children += "<bn:T2ReturnDescription>" + Bn("TaxYearEndYearMonthDay", r.yearEnd) +
                Bn("TaxYearEndHourMinute", r.time) + Bn("ReturnStatusTypeCode", r.status) +
                Bn("ReturnStatusDate", r.statusDate) + "</bn:T2ReturnDescription>";
  }
  children += "</bn:AvailableReturns><bn:AvailableNOAs>";
  for (const AfrNotice& n : notices) {
    // An empty archive id makes this an empty string, so archiveFirst then has no effect;
    // otherwise it only swaps the order of the two children.
    const std::string archive = n.archiveId.empty() ? std::string() : Bn("ArchiveID", n.archiveId);
    children += "<bn:T2NOADescription>" +
                (n.archiveFirst ? archive + Bn("TaxYearEndYearMonthDay", n.yearEnd)
                                : Bn("TaxYearEndYearMonthDay", n.yearEnd) + archive) +
                "</bn:T2NOADescription>";
  }
  children += "</bn:AvailableNOAs>";
  return BnResponse("GetDataChoicesResponse", children);
}

// The content is placed as markup, so the caller supplies finished child elements, with the bn:
// prefix that BnResponse declares.
std::string AfrCorporationDataAnswerText(const std::string& content) {
  return BnResponse("GetCorporationDataResponse", content);
}

void InstallAfrAnswers(Sandbox& sandbox) {
  auto counter = std::make_shared<std::atomic<int>>(0);
  const AnswerFunction answer = [counter](const RecordedRequest& request) {
    const std::string& body = request.body;
    if (body.find("<StageTDDT2") != std::string::npos) {
      char token[32];
      std::snprintf(token, sizeof token, "AFRSBX%07d", ++*counter);
      return Answer::Text(AfrStageAnswerText("0", token));
    }
    if (body.find("<GetTDDAccessToken") != std::string::npos) {
      // Derives the data token from the one sent: AFRSBX0000001 gives DAT-AFRSBX0000001, and a
      // request without a TokenIdentifier gives just "DAT-".
      return Answer::Text(AfrAccessTokenAnswerText("1", "DAT-" + RequestValue(body, "TokenIdentifier")));
    }
    if (body.find("<GetDataChoices") != std::string::npos) {
      return Answer::Text(AfrDataChoicesAnswerText(
          "20", {{"2018-12-31", "23:59", "ASSESSED", "2019-05-01"}, {"2019-12-31", "23:59", "FILED", "2020-04-30"}},
          {{"2019-12-31", "NOA2019"}}));
    }
    if (body.find("<GetCorporationData") != std::string::npos) {
      // Echoes the year end that was asked for, so it need not be one of the two listed by the
      // data choices; a request without one gets an empty element.
      return Answer::Text(AfrCorporationDataAnswerText(
          Bn("CorporationName", "Sandbox Widgets Inc.") + Bn("TaxYearEndYearMonthDay", RequestValue(body, "TaxYearEndYearMonthDay")) +
          Bn("AccountBalance", "1234.56")));
    }
    return Answer::Text(cra::FaultText("The request names no operation of this service."), 500);
  };
  for (int year = 2015; year <= 2035; ++year) {
    sandbox.SetDefault(AfrPath(std::to_string(year), false), answer);
    sandbox.SetDefault(AfrPath(std::to_string(year), true), answer);
  }
}

std::string TdfAnswerText(const std::string& sin) {
  // The literal in "Québec" is split after \xA9 because b, e and c are hex digits and would
  // otherwise be read as part of the escape.
  return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
         "<ObtenirDonneesFiscalesCitoyenPrepResponse xmlns=\"urn:sandbox:tdf\"><Resultat><NAS>" +
         sin + "</NAS><Province>Qu\xC3\xA9" "bec</Province><Feuillet><Case>A</Case><Montant>41000.00</Montant>"
               "</Feuillet></Resultat></ObtenirDonneesFiscalesCitoyenPrepResponse></s:Body></s:Envelope>";
}

void InstallTdfAnswers(Sandbox& sandbox) {
  // Answers any request on this path without checking the operation; if no b:NAS element is found,
  // the NAS in the answer is empty.
  sandbox.SetDefault(kTdfPath, AnswerFunction([](const RecordedRequest& request) {
    return Answer::Text(TdfAnswerText(RequestValue(request.body, "b:NAS")), 200, "application/soap+xml; charset=utf-8");
  }));
}

}  // namespace kxsandbox::autofill

/*
 * Builds the XML answers of three services by joining strings and installs them as a sandbox's
 * default answers. Each builder makes an element that Envelope() wraps, and Reference() makes
 * content for ReceptionAnswer(). Arguments go in unescaped, so callers may pass markup and must
 * pass text that is valid XML where it lands.
 */
#include "sandbox/quebec_co17_answers.h"

#include <atomic>
#include <memory>

#include "sandbox/sandbox.h"

namespace kxsandbox::co17 {

std::string Envelope(const std::string& answer) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Header/><soap:Body>" +
         answer + "</soap:Body></soap:Envelope>";
}

// `base` has no trailing slash, because the path constants begin with one.
std::string DirectoryAnswer(const std::string& base, const std::string& receptionAvailable,
                            const std::string& keyAvailable) {
  return "<ObtenirUrlsServicesResponse xmlns=\"urn:annuaire\"><Extrants>"
         "<Service UrlService=\"" +
         base + kReceptionPath + "\" EstDisponibleEnFrancais=\"" + receptionAvailable + "\"/><Service UrlService=\"" +
         base + kKeyPath + "\" EstDisponibleEnFrancais=\"" + keyAvailable +
         "\"/></Extrants></ObtenirUrlsServicesResponse>";
}

std::string KeyAnswer(const std::string& key, const std::string& messages) {
  std::string text = "<ObtenirCleTransmissionResponse xmlns=\"urn:cle\"><Resultat><Extrants>";
  // An empty key leaves out the whole element instead of sending an empty one.
  if (!key.empty()) text += "<CodTrans>" + key + "</CodTrans>";
  if (!messages.empty()) text += "<Messages>" + messages + "</Messages>";
  return text + "</Extrants></Resultat></ObtenirCleTransmissionResponse>";
}

std::string ReceptionAnswer(const std::string& resultAttributes, const std::string& content) {
  return "<RecevoirDocumentResponse xmlns=\"urn:reception\"><RecevoirDocumentResult " + resultAttributes + ">" +
         content + "</RecevoirDocumentResult></RecevoirDocumentResponse>";
}

std::string Reference(const std::string& number, const std::string& transaction, const std::string& when,
                      const std::string& hash) {
  return "<Reference NoReference=\"" + number + "\" IDTransaction=\"" + transaction + "\" DateHeureReference=\"" +
         when + "\" HashMessageRecu=\"" + hash + "\"/>";
}

void InstallCo17Answers(Sandbox& sandbox) {
  // Shared by all copies of the answer function, and atomic because Choose() calls its copy
  // without the sandbox's mutex, possibly on several worker threads at once.
  auto counter = std::make_shared<std::atomic<long>>(800000000);
  sandbox.SetDefault(
      kDirectoryPath, AnswerFunction([](const RecordedRequest& request) {
        // Host carries the port too, so the returned addresses lead back to the port the client
        // used.
        return Answer::Text(Envelope(DirectoryAnswer("https://" + request.Header("Host"), "true", "true")));
      }));
  sandbox.SetDefault(kKeyPath, Answer::Text(Envelope(KeyAnswer("CLE-2024-0001"))));
  sandbox.SetDefault(kReceptionPath, AnswerFunction([counter](const RecordedRequest&) {
                       // The first request gets 800000001, hence reference RQ800000001 and
                       // transaction 1000001.
                       const long n = ++*counter;
                       return Answer::Text(Envelope(ReceptionAnswer(
                           "CodeRetour=\"0\"", Reference("RQ" + std::to_string(n), std::to_string(n - 799000000),
                                                         "2024-03-05T14:07:09", "9f86d081884c7d659a2feaa0c55ad015"))));
                     }));
}

}  // namespace kxsandbox::co17

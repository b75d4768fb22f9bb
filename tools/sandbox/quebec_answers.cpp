/*
 * Builds the Quebec answers as strings and registers default functions for the three service
 * paths. The stage builders make only the inner answer element; Soap12Envelope wraps it, and
 * MultipartAnswerText adds the multipart layer for supporting documents. TP-1 answers carry their
 * own SOAP 1.1 envelope. Arguments are joined in without escaping, so callers must pass text that
 * is already valid as XML content. One counter per install supplies the confirmation, transaction
 * and acknowledgement numbers.
 */
#include "sandbox/quebec_answers.h"

#include <atomic>
#include <memory>

#include "sandbox/sandbox.h"

namespace kxsandbox::quebec {
namespace {

// Used both in the multipart body and in the Content-Type header; a reader finds the part only if
// the two agree.
constexpr const char* kBoundary = "uuid:5b1a8e2e-7c1f-4d7e-9a55-0c3f0e1d2a6b+id=1";

struct Numbers {
  std::atomic<long> next{700000001};
  // The atomic post-increment returns the old value, so the first number is 700000001 and
  // concurrent calls get different ones.
  std::string Next() { return std::to_string(next++); }
};

bool Has(const RecordedRequest& request, const char* text) { return request.body.find(text) != std::string::npos; }

}  // namespace

std::string Tp1AnswerText(const std::string& resultText, const std::string& confirmation,
                          const std::vector<std::string>& errorCodes) {
  std::string text =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<TransmettreDeclarationPrepTediResponse xmlns=\"http://www.revenuquebec.ca/ted\">"
      "<TransmettreDeclarationPrepTediResult>" + resultText + "</TransmettreDeclarationPrepTediResult>"
      "<strNoConfirmation>" + confirmation + "</strNoConfirmation>";
  // Each code gets its own strCodeErreur element, in list order; an empty list writes none. The
  // confirmation element is written even when it is empty.
  for (const std::string& code : errorCodes) text += "<strCodeErreur>" + code + "</strCodeErreur>";
  text += "</TransmettreDeclarationPrepTediResponse></soap:Body></soap:Envelope>";
  return text;
}

std::string Tp1FaultText(const std::string& reason) {
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
         "<faultcode>s:Client</faultcode><faultstring>" + reason + "</faultstring></s:Fault></s:Body></s:Envelope>";
}

std::string MessageListText(const std::vector<Message>& messages) {
  std::string text = "<ListeMessages>";
  for (const Message& m : messages) {
    // The outer Description is a container for one MessageDescription per language, each with an
    // inner Description holding the text.
    text += "<Message><CodeMessage>" + m.code + "</CodeMessage><Severite>" + m.severity + "</Severite><Description>";
    for (const auto& [language, description] : m.descriptions) {
      text += "<MessageDescription><CodeLangue>" + language + "</CodeLangue><Description>" + description +
              "</Description></MessageDescription>";
    }
    text += "</Description></Message>";
  }
  return text + "</ListeMessages>";
}

std::string Soap12Envelope(const std::string& body) {
  return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header></s:Header><s:Body>" + body +
         "</s:Body></s:Envelope>";
}

std::string MultipartAnswerText(const std::string& body) {
  // The blank line ends the part's headers, and the envelope follows. The line break before the
  // last delimiter belongs to the delimiter, and its trailing "--" marks the end of the single
  // part.
  return std::string("--") + kBoundary +
         "\r\nContent-ID: <http://tempuri.org/0>\r\nContent-Transfer-Encoding: 8bit\r\n"
         "Content-Type: application/xop+xml;charset=utf-8;type=\"application/soap+xml\"\r\n\r\n" +
         Soap12Envelope(body) + "\r\n--" + kBoundary + "--\r\n";
}

// The status is fixed at Succes, so leaving the id empty gives a success without IDTransaction.
// The messages argument is markup, such as MessageListText returns, and is inserted as it stands.
std::string OpeningAnswer(const std::string& transactionId, const std::string& messages) {
  std::string text = "<EnvRepInitierTransaction xmlns=\"urn:pj\"><Statut>Succes</Statut>";
  if (!transactionId.empty()) text += "<IDTransaction>" + transactionId + "</IDTransaction>";
  return text + messages + "</EnvRepInitierTransaction>";
}

std::string DocumentAnswer(const std::string& status, const std::string& messages) {
  return "<EnvRepTransmPieceJustif xmlns=\"urn:pj\"><Statut>" + status + "</Statut>" + messages +
         "</EnvRepTransmPieceJustif>";
}

std::string ClosingAnswer(const std::string& status, const std::string& acknowledgement,
                          const std::string& messages) {
  std::string text = "<EnvRepTerminerTransaction xmlns=\"urn:pj\"><Statut>" + status + "</Statut>";
  if (!acknowledgement.empty()) text += "<IDAccuseReception>" + acknowledgement + "</IDAccuseReception>";
  return text + messages + "</EnvRepTerminerTransaction>";
}

std::string MandateAnswer(const std::string& status, const std::string& acknowledgement,
                          const std::string& messages) {
  std::string text = "<EnvRepMandat xmlns=\"urn:mr69\"><Statut>" + status + "</Statut>";
  if (!acknowledgement.empty()) text += "<NoAccusRecep>" + acknowledgement + "</NoAccusRecep>";
  return text + messages + "</EnvRepMandat>";
}

void InstallQuebecAnswers(Sandbox& sandbox) {
  auto numbers = std::make_shared<Numbers>();
  sandbox.SetDefault(kTp1Path, AnswerFunction([numbers](const RecordedRequest&) {
    return Answer::Text(Tp1AnswerText("Declaration recue.", numbers->Next()));
  }));
  // The stage is read from the request's action, and nothing is remembered between requests. With
  // a fresh counter, an opening gives TX-700000001, documents take no number, and the closing
  // gives 700000002 if no other request came between.
  sandbox.SetDefault(kSupportingPath, AnswerFunction([numbers](const RecordedRequest& request) {
    std::string body;
    // Including the closing tag ties the match to the end of the action, so the same word
    // elsewhere in the body does not count. The request must use the prefix "a" for it. An action
    // that matches neither test is answered as a closing.
    if (Has(request, "InitierTransaction</a:Action>")) {
      body = OpeningAnswer("TX-" + numbers->Next());
    } else if (Has(request, "TransmettrePiecesJustificatives</a:Action>")) {
      body = DocumentAnswer("Succes");
    } else {
      body = ClosingAnswer("Succes", numbers->Next());
    }
    // The boundary is quoted because it contains characters such as ":" and "=", which a header
    // parameter may not hold unquoted.
    return Answer::Text(MultipartAnswerText(body), 200,
                        std::string("multipart/related; type=\"application/xop+xml\"; boundary=\"") + kBoundary +
                            "\"; start-info=\"application/soap+xml\"");
  }));
  sandbox.SetDefault(kMandatePath, AnswerFunction([numbers](const RecordedRequest&) {
    return Answer::Text(Soap12Envelope(MandateAnswer("Succes", numbers->Next())), 200,
                        "application/soap+xml; charset=utf-8");
  }));
}

}  // namespace kxsandbox::quebec

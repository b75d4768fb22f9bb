// The exported auto-fill entry points: C-linkage shells over the services of src/autofill that
// apply the header's buffer rule (every text given back fits the caller's size, terminated).
#include <cstring>
#include <optional>
#include <string>

#include "autofill/afr.h"
#include "autofill/autofill_common.h"
#include "autofill/signin_url.h"
#include "autofill/tdd.h"
#include "autofill/tdf.h"
#include "host/progress.h"
#include "kxwefile.h"

namespace {

// Building a std::string from a null pointer is undefined, so the host's null arguments become
// empty strings before they reach the services.
std::string TextOf(const char* text) { return text ? text : ""; }

// Shared by both link entry points, which differ only in the sign-in kind. The key is handed on as
// the raw pointer, null included, while the two texts go through TextOf.
bool SignInLinkEntry(kx::SignInKind kind, const char* serviceProviderId, const unsigned char* key,
                     const char* token, char* destination, int32_t destinationLength) {
  // Tested before the link is built, so a call with nowhere to put the answer does no work.
  if (!destination || destinationLength < 1) return false;
  const std::optional<kx::SignInLink> link = kx::BuildSignInLink(kind, TextOf(serviceProviderId), key, TextOf(token));
  if (!link) return false;
  // The copy's own result is the caller's result: a link that was built but not delivered does not
  // count as success by itself.
  return kx::CopyToCallerBuffer(link->link, destination, destinationLength);
}

// Copies a staged token into the host's buffer. A token that does not fit is refused whole: a cut
// one would come back as a different token. A missing buffer or one of no size holds no token either:
// reporting the service's "accepted" then would send the host on to fetch with whatever its buffer
// held. Returns the stage result to report.
int KeepToken(CBatchProgressDlg* window, int result, const std::optional<std::string>& received, char* token,
              int32_t tokenSize) {
  if (!received) return result;
  if (!token || tokenSize < 1 || received->size() >= static_cast<std::size_t>(tokenSize)) {
    if (window) window->PostToLog("The token identifier does not fit the host's buffer; it was not kept.");
    return result == 0 ? kx::kStageNoAnswer : result;
  }
  kx::CopyToCallerBuffer(*received, token, tokenSize);
  return result;
}

}  // namespace

extern "C" {

bool GenerateTDDWebAppURL(const char* serviceProviderId, const unsigned char* key, const char* token,
                          char* destination, int32_t destinationLength) {
  return SignInLinkEntry(kx::SignInKind::Individual, serviceProviderId, key, token, destination, destinationLength);
}

bool GenerateT2AFRWebAppURL(const char* serviceProviderId, const unsigned char* key, const char* token,
                            char* destination, int32_t destinationLength) {
  return SignInLinkEntry(kx::SignInKind::Corporation, serviceProviderId, key, token, destination,
                         destinationLength);
}

// Staging is the first half of a two-step exchange: the token kept here is what the host later
// hands to ProcessCRATDDSOAPTransaction to fetch the data.
int32_t StageCRATDDSOAPTransaction(void* progressWindow, bool* cancelled, const char* userName,
                                   const char* password, const char* requestFragment, char* token,
                                   int32_t tokenSize) {
  // The host passes its window as an untyped pointer. It must really be a CBatchProgressDlg or
  // null, as the cast checks nothing.
  auto* window = static_cast<CBatchProgressDlg*>(progressWindow);
  std::optional<std::string> received;
  const int result = kx::StageTdd(window, cancelled, TextOf(userName), TextOf(password), TextOf(requestFragment),
                                  &received);
  return KeepToken(window, result, received, token, tokenSize);
}

bool ProcessCRATDDSOAPTransaction(void* progressWindow, bool* cancelled, const char* userName, const char* password,
                                  const char* token, char* answer, int32_t answerSize) {
  std::optional<std::string> text;
  const bool result = kx::FetchTdd(static_cast<CBatchProgressDlg*>(progressWindow), cancelled, TextOf(userName),
                                   TextOf(password), TextOf(token), &text);
  // Copied whenever a text came back, whatever the result says, so a call that returns false can
  // still have filled the buffer. Without a text the buffer stays as the caller left it, so the
  // caller should not read it as an answer unless it set it up beforehand.
  if (text) kx::CopyToCallerBuffer(*text, answer, answerSize);
  return result;
}

// Same course as the TDD staging, with a business number in place of the request fragment and the
// same rule for a token that does not fit.
int32_t StageCRAT2AFRSOAPTransaction(void* progressWindow, bool* cancelled, const char* userName,
                                     const char* password, const char* businessNumber, char* token,
                                     int32_t tokenSize) {
  auto* window = static_cast<CBatchProgressDlg*>(progressWindow);
  std::optional<std::string> received;
  const int result = kx::StageAfr(window, cancelled, TextOf(userName), TextOf(password), TextOf(businessNumber),
                                  &received);
  return KeepToken(window, result, received, token, tokenSize);
}

// Takes a token as input and gives back a text, so KeepToken plays no part here; the stage result
// is returned unaltered.
int32_t DataChoicesCRAT2AFRSOAPTransaction(void* progressWindow, bool* cancelled, const char* userName,
                                           const char* password, const char* token, char* answer,
                                           int32_t answerSize) {
  std::optional<std::string> text;
  const int result = kx::DataChoicesAfr(static_cast<CBatchProgressDlg*>(progressWindow), cancelled,
                                        TextOf(userName), TextOf(password), TextOf(token), &text);
  // Independent of the result code, as in ProcessCRATDDSOAPTransaction: a text is delivered even
  // alongside a nonzero code.
  if (text) kx::CopyToCallerBuffer(*text, answer, answerSize);
  return result;
}

bool RetrieveRQTP1Data(const char* socialInsuranceNumber, const char* downloadCode, const char* testCaseNumber,
                       char* answer, int32_t answerSize) {
  std::optional<std::string> text;
  // The outcome is carried by `text` alone; it stays empty when nothing was received, and the
  // answer buffer is then not touched.
  kx::RetrieveTdf(TextOf(socialInsuranceNumber), TextOf(downloadCode), TextOf(testCaseNumber), &text);
  if (text) kx::CopyToCallerBuffer(*text, answer, answerSize);
  return true;
}

}  // extern "C"

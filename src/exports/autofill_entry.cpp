// The exported auto-fill entry points: C-linkage shells over the services of src/autofill that
// apply the header's buffer rule (every text given back fits the caller's size, terminated).
#include <cstring>
#include <optional>
#include <string>

#include "autofill/autofill_common.h"
#include "autofill/signin_url.h"
#include "autofill/tdd.h"
#include "host/progress.h"
#include "kxwefile.h"

namespace {

std::string TextOf(const char* text) { return text ? text : ""; }

bool SignInLinkEntry(kx::SignInKind kind, const char* serviceProviderId, const unsigned char* key,
                     const char* token, char* destination, int32_t destinationLength) {
  if (!destination || destinationLength < 1) return false;
  const std::optional<kx::SignInLink> link = kx::BuildSignInLink(kind, TextOf(serviceProviderId), key, TextOf(token));
  if (!link) return false;
  return kx::CopyToCallerBuffer(link->link, destination, destinationLength);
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

int32_t StageCRATDDSOAPTransaction(void* progressWindow, bool* cancelled, const char* userName,
                                   const char* password, const char* requestFragment, char* token,
                                   int32_t tokenSize) {
  auto* window = static_cast<CBatchProgressDlg*>(progressWindow);
  std::optional<std::string> received;
  const int result = kx::StageTdd(window, cancelled, TextOf(userName), TextOf(password), TextOf(requestFragment),
                                  &received);
  if (received && token && tokenSize > 0) {
    if (received->size() >= static_cast<std::size_t>(tokenSize)) {
      // A cut token would be sent back as a different one: refuse it whole.
      if (window) window->PostToLog("The token identifier does not fit the host's buffer; it was not kept.");
      return result == 0 ? kx::kTddNoAnswer : result;
    }
    kx::CopyToCallerBuffer(*received, token, tokenSize);
  }
  return result;
}

bool ProcessCRATDDSOAPTransaction(void* progressWindow, bool* cancelled, const char* userName, const char* password,
                                  const char* token, char* answer, int32_t answerSize) {
  std::optional<std::string> text;
  const bool result = kx::FetchTdd(static_cast<CBatchProgressDlg*>(progressWindow), cancelled, TextOf(userName),
                                   TextOf(password), TextOf(token), &text);
  if (text) kx::CopyToCallerBuffer(*text, answer, answerSize);
  return result;
}

}  // extern "C"

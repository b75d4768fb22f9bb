// The T2 auto-fill's answer readers over arbitrary answer text: the access-token reading (its prefix
// found in the raw text), the stage and data-choices readings of the located element, and the
// corporation-data request built from what was read. Nothing crashes; the selected return lies
// among the first twenty; an ArchiveID is kept only with a notice date.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "autofill/afr.h"
#include "autofill/autofill_common.h"
#include "host/progress.h"
#include "platform/errors.h"
#include "platform/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);
  kx::platform::XmlDocument document;
  document.LoadXml(answer);
  CBatchProgressDlg window;
  bool received = false;
  std::string dataToken;
  std::optional<std::string> text;
  const int access = kx::ReadAfrAccessToken(&window, document, answer, &received, &dataToken, &text);
  if (access != kx::kAfrNoAnswer && access != kx::kAfrTokenRefused) std::abort();
  if (dataToken.size() > size) std::abort();
  try {
    const kx::platform::XmlNode element = kx::LocateAutofillAnswer(document);
    std::optional<std::string> token;
    kx::ReadAfrStageAnswer(&window, element, &token);
    kx::AfrChoices choices;
    kx::ReadAfrDataChoices(&window, element, answer, 2019, &choices, &text);
    if (choices.selected < -1 || choices.selected >= kx::AfrChoices::kMaxReturns) std::abort();
    if (!choices.noaFound && !choices.noaArchiveId.empty()) std::abort();
    const std::string request = kx::AfrCorporationDataRequest(dataToken, choices);
    if (request.find("<GetCorporationData") != 0) std::abort();
  } catch (const kx::platform::ComError&) {
    // A missing node: what the entry points report.
  }
  return 0;
}

// The T1 tax-data delivery's answer readers over arbitrary answer text: locating the answer element
// either finds a node or throws the platform's COM error, and reading a stage or a fetch answer
// never crashes, keeps the attempt counter to its three values and takes a token only from the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "autofill/autofill_common.h"
#include "autofill/tdd.h"
#include "host/progress.h"
#include "platform/errors.h"
#include "platform/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);
  kx::platform::XmlDocument document;
  document.LoadXml(answer);
  CBatchProgressDlg window;
  try {
    const kx::platform::XmlNode element = kx::LocateAutofillAnswer(document);
    std::optional<std::string> token;
    kx::ReadTddStageAnswer(&window, element, &token);
    if (token && token->size() > size) std::abort();
    std::string current;
    std::optional<std::string> text;
    const int counter = kx::ReadTddFetchAnswer(&window, element, answer, 1, &current, &text);
    if (counter != 0 && counter != 1 && counter != 99) std::abort();
    if (text && *text != answer) std::abort();
  } catch (const kx::platform::ComError&) {
    // A missing node: what the standard failure handling reports.
  }
  return 0;
}

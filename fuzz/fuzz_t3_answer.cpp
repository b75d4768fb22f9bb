// The T3 filing service's JSON answer: parsing, the interpretation into display text, confirmation
// and error-code list, and the display conversion. An exception (malformed JSON, a missing member, a
// member of the wrong type, a character Windows-1252 cannot hold) is an answer; anything else that
// escapes, a read past the text or undefined behaviour is not. The first byte picks the language.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "federal/t3_rest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char language = (data[0] & 1) ? 'E' : 'F';
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  kx::T3Interpretation found;
  try {
    kx::InterpretT3Answer(text, language, &found);
  } catch (const std::exception&) {
    // What was read before the failure is what gets recorded: it must still be consistent.
  }
  // Every counted code is followed by its comma.
  if ((found.errorCount == 0) != found.errorCodes.empty()) std::abort();
  if (!found.errorCodes.empty() && found.errorCodes.back() != ',') std::abort();
  if (found.accepted && found.display.rfind("ACCEPTED", 0) != 0) std::abort();
  try {
    const std::string shown = kx::T3DisplayText(found.display);
    if (shown.find('"') != std::string::npos) std::abort();
    if (shown.size() > found.display.size()) std::abort();
  } catch (const std::exception&) {
  }
  return 0;
}

// The Quebec fiscal-data answer as the host receives it: with one response element the answer comes
// back byte for byte; otherwise its Windows-1252 conversion, never longer than the answer, or the
// conversion's refusal (a character Windows-1252 cannot hold).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "autofill/tdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);
  try {
    const std::string forHost = kx::TdfAnswerForHost(answer);
    if (forHost.size() > answer.size()) std::abort();
  } catch (...) {
    // The conversion refused the text: the host's text stays as it was.
  }
  return 0;
}

// The submit program's answer as the module reads it: its exit status through the code table, and
// the confirmation file it leaves. Any bytes are an answer; a read past them or undefined behaviour
// is not. The first four bytes are the exit status.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "federal/t2_submit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int32_t status = 0;
  std::memcpy(&status, data, 4);
  const int code = kx::T2SubmitResultCode(status);
  const bool bitStatus = status >= 100 && status < 131;
  if (code != kx::kT2SubmitNoCode && status != 0 && status != 1 && (!bitStatus || code != (1 << (status - 100))))
    std::abort();
  const std::vector<int> messages = kx::T2SubmitFailureMessages(code);
  if (messages.size() > 2) std::abort();
  // A code stands for an outcome the table names, never for a bit nobody defined.
  if (code != kx::kT2SubmitNoCode && code != kx::kT2SubmitAccepted && messages.empty()) std::abort();
  const std::string bytes(reinterpret_cast<const char*>(data + 4), size - 4);
  const std::string text = kx::T2ConfirmationText(bytes);
  if (text.find('\0') != std::string::npos || bytes.compare(0, text.size(), text) != 0) std::abort();
  if (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) std::abort();
  return 0;
}

// The conversion every authority text passes through before it is stored or logged: under Replace it
// must take any bytes at all, and under Strict refuse or agree with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "documents/code_tables.h"
#include "transport/answer_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string notice;
  const std::string replaced = kx::AnswerText(text, &notice);
  // One byte out for every character or stray byte in.
  if (replaced.size() > text.size()) std::abort();
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii && (replaced != text || !notice.empty())) std::abort();
  try {
    const std::string strict = kx::AnswerText(nullptr, text, kx::AnswerTextRule::Strict);
    // What the strict conversion takes it converts the same way, without a notice.
    if (strict != replaced || !notice.empty()) std::abort();
  } catch (const kx::Utf8ConversionError&) {
    if (notice.empty()) std::abort();
  }
  return 0;
}

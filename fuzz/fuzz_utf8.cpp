// The UTF-8 to Windows-1252 conversion of outgoing document text. Refusing a text (the conversion
// error) is an answer; reading past the text or undefined behaviour is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "documents/code_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string converted;
  try {
    converted = kx::Utf8ToWindows1252(text);
  } catch (const kx::Utf8ConversionError&) {
    return 0;
  }
  // Every character takes at least one byte in and gives exactly one byte out.
  if (converted.size() > text.size()) std::abort();
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii && converted != text) std::abort();
  return 0;
}

// The client import's handling of the values it takes from an import document: numbers, attachment
// names, text in the suite's code page and base64 attachment bodies. (The import of a whole file goes
// through the user's choice of files in the host UI and has no entry that takes a text.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/base64_decode.h"
#include "import/client_import.h"

namespace {

bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const int number = kx::ReadDecimalNumber(text);
  // Plain short digit strings must read as their value.
  if (size > 0 && size <= 9) {
    bool digits = true;
    int expected = 0;
    for (char c : text) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) expected = expected * 10 + (c - '0');
    }
    if (digits && number != expected) std::abort();
  }

  // A stored attachment name is the client's number and this extension: it must never be able to
  // leave the folder, so it is "" or a dot and one to five letters or digits.
  const std::string extension = kx::SafeAttachmentExtension(text);
  if (!extension.empty()) {
    if (extension.size() < 2 || extension.size() > 6 || extension[0] != '.') std::abort();
    for (std::size_t i = 1; i < extension.size(); ++i) {
      if (!IsAsciiAlnum(extension[i])) std::abort();
    }
  }

  // One byte out for every character, and a character takes at least one byte in.
  if (kx::Utf8ToWindows1252Lenient(text).size() > size) std::abort();

  // A keyword value is stored or refused with a reason; one stored is never longer than the value, and
  // a value that is not UTF-8 is stored as it is.
  std::string stored, why;
  if (kx::ImportValueText(text, &stored, &why)) {
    if (stored.size() > size) std::abort();
  } else if (why.empty() || !stored.empty()) {
    std::abort();
  }

  // Four alphabet characters give at most three bytes.
  if (kx::Base64DecodeSkipping(text).size() > size / 4 * 3 + 2) std::abort();
  return 0;
}

// The host's text at its edges: any bytes of Windows-1252 text going out as UTF-8 (for a terminal, a
// JSON document, a page), and any bytes coming in as UTF-8. Nothing may abort; what goes out is UTF-8,
// comes back as it was, and holds no control character once escaped for a terminal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text.h"

namespace {

bool Undefined(unsigned char b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace text = kx::platform;
  const std::string input(reinterpret_cast<const char*>(data), size);

  const std::string out = text::HostTextToUtf8(input);
  if (!text::IsUtf8(out)) std::abort();
  // Back in, the text is what it was, but for the bytes the code page leaves undefined (shown as U+FFFD,
  // which it cannot hold) and a zero byte.
  bool clean = true;
  for (unsigned char b : input) clean = clean && b != 0 && !Undefined(b);
  std::string back, why;
  if (clean && (!text::Utf8ToHostText(out, &back, &why) || back != input)) std::abort();

  for (const bool keepLineEnds : {false, true}) {
    const std::string shown = text::HostTextForTerminal(input, keepLineEnds);
    if (!text::IsUtf8(shown)) std::abort();
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(shown[i]);
      if ((c < 0x20 && !(keepLineEnds && c == '\n')) || c == 0x7F) std::abort();
      // No C1 control either (U+0080..U+009F is C2 80..C2 9F).
      if (c == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) < 0xA0) std::abort();
    }
    if (text::EscapeForTerminal(input, keepLineEnds).empty() != input.empty()) std::abort();
  }

  // The way in on any bytes: a refusal has a reason and stores nothing; an acceptance goes out again as
  // the very input.
  std::string in;
  why.clear();
  if (text::Utf8ToHostText(input, &in, &why)) {
    if (text::HostTextToUtf8(in) != input) std::abort();
  } else if (why.empty() || !in.empty()) {
    std::abort();
  }
  return 0;
}

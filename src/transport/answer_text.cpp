#include "transport/answer_text.h"

#include <optional>
#include <span>

#include "documents/code_tables.h"
#include "frame/batch_log.h"

namespace kx {
namespace {

// The byte Windows-1252 holds `code` at, or none.
std::optional<char> Windows1252Byte(char32_t code) {
  if (code <= 0xFF) return static_cast<char>(code);
  const std::span<const char32_t, 32> upper = Windows1252UpperRange();
  for (std::size_t i = 0; i < upper.size(); ++i)
    if (upper[i] != 0 && upper[i] == code) return static_cast<char>(0x80 + i);
  return std::nullopt;
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// A well-formed UTF-8 decoding in which whatever the code page cannot take, a character or a byte
// that starts no well-formed sequence, becomes '?'.
std::string ConvertReplacing(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char first = static_cast<unsigned char>(text[i]);
    if (first < 0x80) {
      out.push_back(static_cast<char>(first));
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (first >= 0xC2 && first <= 0xDF) {
      length = 2, code = first & 0x1F, minimum = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
      length = 3, code = first & 0x0F, minimum = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
      length = 4, code = first & 0x07, minimum = 0x10000;
    }
    bool wellFormed = length > 0 && text.size() - i >= length;
    for (std::size_t k = 1; wellFormed && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      wellFormed = IsContinuation(next);
      code = (code << 6) | (next & 0x3F);
    }
    if (wellFormed && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) wellFormed = false;
    if (!wellFormed) {
      out.push_back('?');
      ++i;
      continue;
    }
    const std::optional<char> byte = Windows1252Byte(code);
    out.push_back(byte ? *byte : '?');
    i += length;
  }
  return out;
}

}  // namespace

std::string AnswerText(std::string_view utf8, std::string* notice) {
  if (notice) notice->clear();
  try {
    return Utf8ToWindows1252(std::string(utf8));
  } catch (const Utf8ConversionError&) {
  }
  std::string converted = ConvertReplacing(utf8);
  if (notice)
    *notice = "The authority's answer holds a character that Windows-1252 cannot hold; it is kept as '?': " + converted;
  return converted;
}

std::string AnswerText(CBatchProgressDlg* window, std::string_view utf8, AnswerTextRule rule) {
  if (rule == AnswerTextRule::Strict) return Utf8ToWindows1252(std::string(utf8));
  std::string notice;
  std::string converted = AnswerText(utf8, &notice);
  if (!notice.empty()) PostWrappedToLog(window, notice, kLogWidth);
  return converted;
}

}  // namespace kx

#include "transport/answer_text.h"

#include <optional>
#include <span>

#include "documents/code_tables.h"
#include "frame/batch_log.h"

namespace kx {

std::optional<char> Windows1252Byte(char32_t code) {
  if (code <= 0xFF) return static_cast<char>(code);
  const std::span<const char32_t, 32> upper = Windows1252UpperRange();
  for (std::size_t i = 0; i < upper.size(); ++i)
    if (upper[i] != 0 && upper[i] == code) return static_cast<char>(0x80 + i);
  return std::nullopt;
}

bool ReadUtf8Character(std::string_view text, std::size_t at, char32_t* code, std::size_t* length) {
  *length = 1;
  if (at >= text.size()) return false;
  const unsigned char first = static_cast<unsigned char>(text[at]);
  if (first < 0x80) {
    *code = first;
    return true;
  }
  std::size_t n = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    n = 2, value = first & 0x1F, minimum = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    n = 3, value = first & 0x0F, minimum = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    n = 4, value = first & 0x07, minimum = 0x10000;
  }
  if (n == 0 || text.size() - at < n) return false;
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return false;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *code = value;
  *length = n;
  return true;
}

std::string Utf8ToWindows1252Replacing(std::string_view text, bool keepStrayBytes) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t code = 0;
    std::size_t length = 1;
    if (ReadUtf8Character(text, i, &code, &length)) {
      out.push_back(Windows1252Byte(code).value_or('?'));
    } else {
      out.push_back(keepStrayBytes ? text[i] : '?');
    }
    i += length;
  }
  return out;
}

std::string AnswerText(std::string_view utf8, std::string* notice) {
  if (notice) notice->clear();
  try {
    return Utf8ToWindows1252(std::string(utf8));
  } catch (const Utf8ConversionError&) {
  }
  std::string converted = Utf8ToWindows1252Replacing(utf8, false);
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

/*
 * Converts UTF-8 answer text to Windows-1252, either strictly or with '?' for what does not fit.
 * The replacing path decodes one character at a time and maps each code point to a byte, and
 * AnswerText takes it only after the strict conversion has thrown.
 */
#include "transport/answer_text.h"

#include <optional>
#include <span>

#include "documents/code_tables.h"
#include "frame/batch_log.h"
#include "platform/text.h"

namespace kx {

// For example, U+00E9 becomes byte E9 directly, while U+20AC goes through the table and becomes
// 80.
std::optional<char> Windows1252Byte(char32_t code) {
  // An answer's code points up to 255 are taken as the bytes of those values, as the answer decoding
  // has always done; above, the code page's own table.
  if (code <= 0xFF) return static_cast<char>(code);
  const int byte = platform::Windows1252Byte(code);
  if (byte < 0) return std::nullopt;
  return static_cast<char>(byte);
}

bool ReadUtf8Character(std::string_view text, std::size_t at, char32_t* code, std::size_t* length) {
  *length = 1;
  if (at >= text.size()) return false;
  const std::size_t n = platform::DecodeUtf8Character(text, at, code);
  if (n == 0) return false;
  *length = n;
  return true;
}

// `length` is at least 1 on every pass, so the loop always advances. The bytes 41 FF 42 give
// "A?B", or stay unchanged with `keepStrayBytes`.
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

// An empty notice means that the strict conversion succeeded and nothing was replaced.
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

#include "platform/text.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace kx::platform {
namespace {

// The published code page's characters at 0x80..0x9F.
constexpr std::array<char32_t, 32> kUpper{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::size_t DecodeUtf8Character(std::string_view text, std::size_t at, char32_t* character) {
  const unsigned char first = static_cast<unsigned char>(text[at]);
  if (first < 0x80) {
    *character = first;
    return 1;
  }
  std::size_t length;
  char32_t c, minimum;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2, c = first & 0x1F, minimum = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3, c = first & 0x0F, minimum = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4, c = first & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *character = c;
  return length;
}

namespace {

std::string Hex(char32_t c, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(c));
  return text;
}

}  // namespace

std::span<const char32_t, 32> Windows1252UpperTable() { return kUpper; }

char32_t Windows1252Character(unsigned char byte) {
  if (byte < 0x80 || byte >= 0xA0) return byte;
  const char32_t c = kUpper[byte - 0x80];
  return c == 0 ? kReplacement : c;
}

int Windows1252Byte(char32_t character) {
  if (character == 0) return -1;
  if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) return static_cast<int>(character);
  if (character < 0xA0) return -1;
  for (std::size_t i = 0; i < kUpper.size(); ++i)
    if (kUpper[i] != 0 && kUpper[i] == character) return static_cast<int>(0x80 + i);
  return -1;
}

bool Utf8ToHostText(std::string_view utf8, std::string* out, std::string* why) {
  std::string converted;
  converted.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8Character(utf8, at, &c);
    if (length == 0) {
      if (why) *why = "the bytes at " + std::to_string(at) + " are not UTF-8";
      if (out) out->clear();
      return false;
    }
    const int byte = Windows1252Byte(c);
    if (byte < 0) {
      if (why) {
        // Only the number: the reason goes into logs, which are Windows-1252 themselves.
        *why = "the character U+" + Hex(c, 4) + " at byte " + std::to_string(at) + " cannot be held in Windows-1252";
      }
      if (out) out->clear();
      return false;
    }
    converted.push_back(static_cast<char>(byte));
    at += length;
  }
  if (out) *out = std::move(converted);
  return true;
}

std::string HostTextToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (const char ch : text) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x80)
      out.push_back(ch);
    else
      AppendUtf8(out, Windows1252Character(b));
  }
  return out;
}

std::string EscapeForTerminal(std::string_view utf8, bool keepLineEnds) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t c = 0;
    std::size_t length = DecodeUtf8Character(utf8, at, &c);
    if (length == 0) {
      c = kReplacement;
      length = 1;
    }
    at += length;
    if (c == '\n' && keepLineEnds) {
      out.push_back('\n');
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
      out += "\\x" + Hex(c, 2);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::string HostTextForTerminal(std::string_view text, bool keepLineEnds) {
  return EscapeForTerminal(HostTextToUtf8(text), keepLineEnds);
}

std::string HostTextToLatin1(std::string_view text, std::string* replaced) {
  // The ISO-8859-1 spellings of the bytes 0x80..0x9F; "?" for the five the code page leaves undefined.
  static constexpr const char* kSpellings[32] = {
      "EUR", "?", ",",  "f", "\"", "...", "+", "+",  "^",  "o/oo", "S", "<", "OE", "?", "Z", "?",
      "?",   "'", "'", "\"", "\"", "*",   "-", "-", "~", "TM",   "s", ">", "oe", "?", "z", "Y"};
  std::string out;
  out.reserve(text.size());
  bool seen[32] = {};
  if (replaced) replaced->clear();
  for (const char ch : text) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x80 || b > 0x9F) {
      out.push_back(ch);
      continue;
    }
    const char* spelling = kSpellings[b - 0x80];
    out += spelling;
    if (replaced && !seen[b - 0x80]) {
      seen[b - 0x80] = true;
      if (!replaced->empty()) *replaced += ", ";
      // An undefined byte is named by its number: it is no character a log could show.
      if (Windows1252Character(b) == 0xFFFD) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        *replaced += std::string("byte ") + kHex[b >> 4] + kHex[b & 15];
      } else {
        *replaced += ch;
      }
      *replaced += std::string(" as ") + spelling;
    }
  }
  return out;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8Character(text, at, &c);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::size_t Utf8Width(std::string_view utf8) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < utf8.size(); ++width) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8Character(utf8, at, &c);
    at += length == 0 ? 1 : length;
  }
  return width;
}

}  // namespace kx::platform

#include "documents/code_tables.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "host/strings.h"
#include "platform/text.h"

namespace kx {
namespace {

// The receiving side of the TP-1 service reads our Windows-1252 document as UTF-8 and decodes it once
// more, so accented letters go out as their UTF-8 bytes read as Windows-1252 text (encoded twice).
// A few letters are sent without their accent, and the cent sign as a blank, because that is what the
// service accepts for them (for Á and Ï the second byte of the UTF-8 form has no Windows-1252
// character, so there is no double encoding to send). ô is C3 83 C2 B4, Ê C3 83 C5 A0 and Â
// C3 83 E2 80 9A, their own double encodings: the forms once sent here were those of Ò, ê and â, which
// changed the letter or its case.
constexpr std::array<TextConversion, 41> kTextConversions{{
    {"<", "&lt;"},
    {">", "&gt;"},
    {"&#38;", "&amp;amp;"},
    {"\xB4", "\xC2\xB4"},
    {"&#180;", "\xC2\xB4"},
    {"&#231;", "\xC3\x83\xC2\xA7"},
    {"&#199;", "\xC3\x83\xE2\x80\xA1"},
    {"&#224;", "a"},
    {"&#192;", "\xC3\x83\xE2\x82\xAC"},
    {"&#225;", "\xC3\x83\xC2\xA1"},
    {"&#193;", "A"},
    {"&#228;", "\xC3\x83\xC2\xA4"},
    {"&#196;", "\xC3\x83\xE2\x80\x9E"},
    {"&#233;", "\xC3\x83\xC2\xA9"},
    {"{eacute}", "\xC3\x83\xC2\xA9"},
    {"&#201;", "\xC3\x83\xE2\x80\xB0"},
    {"&#232;", "\xC3\x83\xC2\xA8"},
    {"&#200;", "\xC3\x83\xCB\x86"},
    {"&#234;", "\xC3\x83\xC2\xAA"},
    {"&#202;", "\xC3\x83\xC5\xA0"},
    {"&#235;", "\xC3\x83\xC2\xAB"},
    {"&#203;", "\xC3\x83\xE2\x80\xB9"},
    {"&#238;", "\xC3\x83\xC2\xAE"},
    {"&#206;", "\xC3\x83\xC5\xBD"},
    {"&#239;", "\xC3\x83\xC2\xAF"},
    {"&#207;", "\xC3\x83\xC2\xAF"},
    {"&#244;", "\xC3\x83\xC2\xB4"},
    {"&#212;", "O"},
    {"&#246;", "\xC3\x83\xC2\xB6"},
    {"&#214;", "\xC3\x83\xE2\x80\x93"},
    {"&#252;", "\xC3\x83\xC2\xBC"},
    {"&#220;", "\xC3\x83\xC5\x93"},
    {"&#251;", "\xC3\x83\xC2\xBB"},
    {"&#219;", "\xC3\x83\xE2\x80\xBA"},
    {"&#249;", "\xC3\x83\xC2\xB9"},
    {"&#217;", "\xC3\x83\xE2\x84\xA2"},
    {"&#250;", "\xC3\x83\xC2\xBA"},
    {"&#218;", "\xC3\x83\xC5\xA1"},
    {"&#194;", "\xC3\x83\xE2\x80\x9A"},
    {"&#162;", " "},
    {"&#226;", "\xC3\x83\xC2\xA2"},
}};

// Several codes may share one message: 110 and 115 to 118 all lead to 1001. Codes are text because
// some carry a suffix; "149-B" has a row, plain "149" has none. No row may use message number 0,
// which the search returns for "not found".
constexpr std::array<ErrorExplanation, 59> kReturnErrors{{
    {"150", 1000},   {"110", 1001},   {"115", 1001},   {"116", 1001},   {"117", 1001},
    {"118", 1001},   {"111", 1002},   {"121", 1003},   {"162", 1003},   {"122", 1004},
    {"123", 1089},   {"130", 1005},   {"131", 1006},   {"140", 1008},   {"141", 1016},
    {"144", 1011},   {"145", 1012},   {"148", 1029},   {"100", 1030},   {"151", 1030},
    {"152", 1031},   {"163", 1014},   {"173", 1015},   {"180", 1033},   {"182", 1033},
    {"183", 1033},   {"184", 1034},   {"190", 1035},   {"191", 1035},   {"192", 1035},
    {"193", 1035},   {"194", 1035},   {"195", 1035},   {"186", 1036},   {"149-B", 1040},
    {"149-R", 1040}, {"149-S", 1040}, {"165", 1041},   {"174", 1043},   {"177", 1036},
    {"202", 960},    {"206", 961},    {"220", 962},    {"231", 964},    {"250", 982},
    {"251", 983},    {"253", 985},    {"263", 986},    {"290", 987},    {"291", 987},
    {"292", 987},    {"293", 987},    {"294", 987},    {"295", 987},    {"300", 991},
    {"301", 992},    {"302", 993},    {"304", 1024},   {"303", 994},
}};

// The second "T822" row is shadowed by the first; it stays so the table matches the host's messages
// one for one.
constexpr std::array<ErrorExplanation, 60> kAuthorisationErrors{{
    {"T802", 1200}, {"T803", 1201}, {"T804", 1202}, {"T805", 1203}, {"T806", 1204},
    {"T807", 1205}, {"T808", 1206}, {"T809", 1207}, {"T810", 1208}, {"T811", 1209},
    {"T812", 1210}, {"T813", 1211}, {"T829", 1212}, {"T857", 1213}, {"T862", 1214},
    {"T858", 1215}, {"T863", 1216}, {"T815", 1217}, {"T816", 1220}, {"T817", 1221},
    {"T818", 1222}, {"T819", 1223}, {"T820", 1224}, {"T840", 1225}, {"T832", 1226},
    {"T841", 1227}, {"T843", 1229}, {"T844", 1230}, {"T845", 1231}, {"T846", 1232},
    {"T847", 1233}, {"T848", 1234}, {"T849", 1235}, {"T853", 1237}, {"T821", 1238},
    {"T850", 1239}, {"T822", 1240}, {"T823", 1241}, {"T824", 1242}, {"T825", 1243},
    {"T826", 1244}, {"T827", 1245}, {"T851", 1246}, {"T822", 1247}, {"T828", 1248},
    {"T831", 1249}, {"T833", 1251}, {"T854", 1252}, {"T834", 1253}, {"T835", 1254},
    {"T836", 1255}, {"T837", 1256}, {"T838", 1257}, {"T859", 1258}, {"T860", 1259},
    {"T864", 1219}, {"W101", 1260}, {"W106", 1264}, {"W107", 1265}, {"W861", 1250},
}};

// The array's size is kNoAttachmentType, so a new row needs that constant raised too. Raising it
// without adding a row would leave an empty ending, which matches every path. Endings must be
// lower case, because only the path's letters are folded before comparing.
constexpr std::array<AttachmentType, kNoAttachmentType> kAttachmentTypes{{
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"pdf", "application/pdf"},
    {"rtf", "application/rtf"},
    {"tiff", "image/tiff"},
    {"txt", "text/plain"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xps", "application/vnd.ms-xpsdocument"},
}};


int FindMessageNumber(std::span<const ErrorExplanation> table, const std::string& code) {
  for (const ErrorExplanation& row : table)
    if (row.code == code) return row.messageNumber;
  return 0;
}

// Nothing is returned only when the code has no row; for a row that exists, the host's string is
// passed on as it comes.
std::optional<std::string> Explain(std::span<const ErrorExplanation> table, const std::string& code) {
  const int number = FindMessageNumber(table, code);
  if (number == 0) return std::nullopt;
  return LoadHostString(number);
}

// Folds A to Z only and does not depend on the C locale; bytes of accented letters pass unchanged.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Collects the result in a separate string and resumes the search behind each match in the
// original, so replacements are not scanned again. The row that turns B4 into C2 B4 needs this:
// its replacement contains its own search text and would otherwise match forever.
void ReplaceAll(std::string& text, std::string_view search, std::string_view replacement) {
  // An empty search text would match at every position without moving forward, and the loop below
  // would not end.
  if (search.empty()) return;
  std::string::size_type at = text.find(search);
  // Most calls may find nothing; leaving here spares them the allocation and the copy.
  if (at == std::string::npos) return;
  std::string result;
  result.reserve(text.size());
  std::string::size_type from = 0;
  while (at != std::string::npos) {
    result.append(text, from, at - from);
    result.append(replacement);
    from = at + search.size();
    at = text.find(search, from);
  }
  // Adds what follows the last match. When the match ended the text, `from` equals its size and
  // nothing is appended.
  result.append(text, from, std::string::npos);
  text.swap(result);
}

}  // namespace

std::span<const TextConversion> TextConversionTable() { return kTextConversions; }
std::span<const ErrorExplanation> ReturnErrorTable() { return kReturnErrors; }
std::span<const ErrorExplanation> AuthorisationErrorTable() { return kAuthorisationErrors; }
std::span<const AttachmentType> AttachmentTypeTable() { return kAttachmentTypes; }
std::span<const char32_t, 32> Windows1252UpperRange() { return platform::Windows1252UpperTable(); }

namespace {

// What goes out for a character reference the table has no row for, or nothing to leave it as it is.
std::optional<std::string> ConvertedReference(unsigned long number) {
  // A '<' of the text: after the envelope's own unescaping the inner document must still hold it
  // escaped, as row 3 does for '&'.
  if (number == 60) return std::string("&amp;lt;");
  if (number < 0x80 || number > 0x10FFFF) return std::nullopt;
  const int byte = platform::Windows1252Byte(static_cast<char32_t>(number));
  if (byte < 0) return std::nullopt;
  // The letter encoded twice, like the table's rows: its UTF-8 bytes read as Windows-1252, in UTF-8.
  const std::string once = platform::HostTextToUtf8(std::string(1, static_cast<char>(byte)));
  for (const char b : once)
    if (platform::Windows1252Character(static_cast<unsigned char>(b)) == 0xFFFD) {
      // No double encoding exists (a UTF-8 byte without a Windows-1252 character): the letter goes
      // without its accent, as the table sends Á.
      switch (number) {
        case 0xCD: return std::string("I");
        case 0xD0: return std::string("D");
        case 0xDD: return std::string("Y");
        case 0x201D: return std::string("\"");
        default: return std::nullopt;
      }
    }
  return platform::HostTextToUtf8(once);
}

// The numeric references ("&#", decimal digits, ";") left after the table's rows, converted as
// ConvertedReference says.
void ConvertRemainingReferences(std::string& text) {
  std::string::size_type at = text.find("&#");
  if (at == std::string::npos) return;
  std::string result;
  result.reserve(text.size());
  std::string::size_type from = 0;
  while (at != std::string::npos) {
    std::string::size_type end = at + 2;
    unsigned long number = 0;
    while (end < text.size() && end - at < 10 && text[end] >= '0' && text[end] <= '9')
      number = number * 10 + static_cast<unsigned long>(text[end++] - '0');
    std::optional<std::string> converted;
    if (end > at + 2 && end < text.size() && text[end] == ';') converted = ConvertedReference(number);
    if (converted) {
      result.append(text, from, at - from);
      result += *converted;
      from = end + 1;
    }
    at = text.find("&#", converted ? from : at + 2);
  }
  result.append(text, from, std::string::npos);
  text.swap(result);
}

}  // namespace

bool ApplyTextConversions(std::string& text) {
  for (const TextConversion& row : kTextConversions) ReplaceAll(text, row.search, row.replacement);
  ConvertRemainingReferences(text);
  return true;
}

std::optional<std::string> ExplainReturnError(const std::string& code) {
  return Explain(kReturnErrors, code);
}

std::optional<std::string> ExplainAuthorisationError(const std::string& code) {
  return Explain(kAuthorisationErrors, code);
}

int ExplainReturnErrorMessageNumber(const std::string& code) {
  return FindMessageNumber(kReturnErrors, code);
}

int ExplainAuthorisationErrorMessageNumber(const std::string& code) {
  return FindMessageNumber(kAuthorisationErrors, code);
}

int AttachmentContentType(const std::string& path) {
  for (int i = 0; i < kNoAttachmentType; ++i) {
    const std::string_view ending = kAttachmentTypes[i].ending;
    // Without this check the unsigned subtraction below would wrap around for a path shorter than
    // the ending.
    if (path.size() < ending.size()) continue;
    // "SCAN.PDF" has 8 characters, so for "pdf" the comparison starts at 5 and gives row 4. Since
    // it is anchored at the end, "a.docx" does not match the earlier row "doc".
    const std::string::size_type start = path.size() - ending.size();
    bool same = true;
    for (std::string::size_type k = 0; k < ending.size() && same; ++k)
      same = AsciiLower(path[start + k]) == ending[k];
    if (same) return i;
  }
  return kNoAttachmentType;
}

const char* AttachmentContentTypeText(int index) {
  // kNoAttachmentType is rejected as well, so the result of AttachmentContentType can be passed in
  // directly and null then means no known type.
  if (index < 0 || index >= kNoAttachmentType) return nullptr;
  // The literals behind the table's views are NUL-terminated.
  return kAttachmentTypes[index].contentType.data();
}

std::string Utf8ToWindows1252(const std::string& text) {
  // Every sequence gives one byte, so the result never outgrows the text: written in place, then cut.
  std::string out(text.size(), '\0');
  char* o = out.data();
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    // Authority texts are mostly ASCII: copy runs of it eight bytes at a time.
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    while (size - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, in + i, 8);
      if ((word & kHighBits) != 0) break;
      std::memcpy(o, &word, 8);
      o += 8;
      i += 8;
    }
    if (i == size) break;
    const unsigned char first = in[i];
    if (first < 0x80) {
      *o++ = static_cast<char>(first);
      ++i;
      continue;
    }
    int n;
    if ((first & 0xC0) == 0x80 || (first & 0x20) == 0) n = 2;
    else if ((first & 0x10) == 0) n = 3;
    else if ((first & 0x08) == 0) n = 4;
    else if ((first & 0x04) != 0) n = 6;
    else n = 5;
    // A sequence the text ends inside cannot be decoded; never look past the end for its bytes.
    if (size - i < static_cast<std::size_t>(n)) throw Utf8ConversionError();

    // Signed arithmetic on purpose: a following byte below 0x80 contributes a negative value, which
    // makes the whole code point negative and so unconvertible.
    int64_t codePoint = static_cast<int64_t>(first & ((1u << (7 - n)) - 1)) << (6 * (n - 1));
    for (int k = 1; k < n; ++k) {
      const int64_t part = static_cast<int64_t>(in[i + k]) - 128;
      codePoint |= part * (int64_t{1} << (6 * (n - 1 - k)));
    }
    i += static_cast<std::size_t>(n);

    if (codePoint < 0) throw Utf8ConversionError();
    if (codePoint <= 0xFF) {
      *o++ = static_cast<char>(static_cast<unsigned char>(codePoint));
      continue;
    }
    const int byte = codePoint <= 0x10FFFF ? platform::Windows1252Byte(static_cast<char32_t>(codePoint)) : -1;
    if (byte < 0) throw Utf8ConversionError();
    *o++ = static_cast<char>(byte);
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

}  // namespace kx

// The import file's rules in isolation: numbers, attachment extensions, the SIN of the member line,
// the lenient Base64 decoder, the text conversion and the host's date text of the log header.
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "frame/module_context.h"
#include "host/date_text.h"
#include "import/base64_decode.h"
#include "import/client_import.h"

namespace {

TEST(ImportRules, DecimalNumbers) {
  // White space and one sign may come first, then digits up to the first other character. The sign
  // must touch its digits, so "- 5" is 0, as is text without a leading number. Values out of range
  // stop at INT_MAX or INT_MIN instead of wrapping.
  const struct { const char* text; int value; } cases[] = {
      {"12abc", 12}, {"", 0}, {"abc", 0}, {"  \t2023", 2023}, {"+7", 7}, {"-15x", -15}, {"- 5", 0},
      {"0042", 42}, {"99999999999999999999", INT_MAX}, {"-99999999999999999999", INT_MIN}, {"12 34", 12},
  };
  for (const auto& c : cases) EXPECT_EQ(kx::ReadDecimalNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(ImportRules, OnlyAPlainShortExtensionIsKept) {
  // The extension is what follows the last dot after the last separator, where '/', '\\' and a
  // drive colon all separate. It is kept only with one to five ASCII letters or digits. So
  // ".hidden" gives nothing because it has six letters, not because of its leading dot: ".tar" is
  // kept.
  const struct { const char* name; const char* extension; } cases[] = {
      {"scan.pdf", ".pdf"},
      {"C:\\Users\\Ann\\scan.pdf", ".pdf"},
      {"C:scan.jpeg", ".jpeg"},
      {"/home/ann/archive.tar.gz", ".gz"},
      {"notes", ""},
      {"", ""},
      {"scan.", ""},
      {".", ""},
      {"..", ""},
      {"../../etc/passwd", ""},
      {"scan.pdf/../../x", ""},
      {"dir.d\\file", ""},
      {"report.abcdef", ""},
      {"report.abcde", ".abcde"},
      {"a.p d", ""},
      {"a.p\td", ""},
      {"a.\xE9t\xE9", ""},
      {"a.pdf\0x", ".pdf"},  // a C string: the NUL ends the name
      {"a.b*", ""},
      {".hidden", ""},
      {".tar", ".tar"},
  };
  for (const auto& c : cases) EXPECT_EQ(kx::SafeAttachmentExtension(c.name), c.extension) << c.name;
}

TEST(ImportRules, AttachmentFolderFollowsTheProgram) {
  kx::ModuleContext context;
  // The trailing slash is deliberate input: the result must not contain a doubled one. The folder
  // name comes from the program kind, 1 for T1 and 4 for T5013.
  std::snprintf(context.dataFolder, sizeof context.dataFolder, "/data/office/");
  context.taxYear = 2023;
  context.programKind = 1;
  EXPECT_EQ(kx::ImportAttachmentFolder(context), "/data/office/T1/2023/Attachments");
  context.programKind = 4;
  EXPECT_EQ(kx::ImportAttachmentFolder(context), "/data/office/T5013/2023/Attachments");
}

TEST(ImportRules, SinInGroupsOfThree) {
  // The SIN arrives as a number and has lost its leading zeros, so it is padded to nine digits
  // before grouping: 46454286 becomes 046-454-286. Zero stands for no SIN and gives an empty text.
  const struct { long sin; const char* text; } cases[] = {
      {123456789, "123-456-789"}, {46454286, "046-454-286"}, {12345, "000-012-345"}, {7, "000-000-007"}, {0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kx::FormatSinForLog(c.sin), c.text) << c.sin;
}

TEST(ImportRules, Base64SkipsCharactersOutsideTheAlphabet) {
  // Each character carries 6 bits and only whole bytes come out: "QUI" has 18 bits, so two bytes
  // and 2 bits dropped, while "Q" has too few for one. Both columns are std::string because "AAAA"
  // decodes to three NUL bytes, which a C string could not hold.
  const struct { std::string text; std::string bytes; } cases[] = {
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QQ==", "A"},
      {"QUI", "AB"},         // padding left out
      {"Q", ""},             // less than a byte
      {"QU\r\nJD\n", "ABC"},
      {" Q U J D ", "ABC"},
      {"QU*J-D!", "ABC"},
      {"QQ==QUJD", "A"},     // padding ends the data
      {"", ""},
      {"\r\n\r\n", ""},
      {"////", "\xFF\xFF\xFF"},
      {"AAAA", std::string(3, '\0')},
  };
  for (const auto& c : cases) EXPECT_EQ(kx::Base64DecodeSkipping(c.text), c.bytes) << c.text;
}

TEST(ImportRules, Utf8BecomesTheEightBitCodePage) {
  const struct { std::string utf8; std::string cp1252; } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xE9t\xE9"},
      {"\xE2\x82\xAC\xC5\x93", "\x80\x9C"},            // euro sign, oe ligature
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80", "??"},           // outside the code page
      {"caf\xE9", "caf\xE9"},                          // already 8-bit: kept
      {"\xC3", "\xC3"},                                // cut sequence: kept
      {"\xC0\xAF", "\xC0\xAF"},                        // overlong: kept as bytes
      {"\xED\xA0\x80", "\xED\xA0\x80"},                // a surrogate: kept as bytes
  };
  for (const auto& c : cases) EXPECT_EQ(kx::Utf8ToWindows1252Lenient(c.utf8), c.cp1252) << c.utf8;
}

TEST(ImportRules, DateTextInBothLanguages) {
  // The dates are made in local time, and three of the cases lie exactly at midnight UTC: in a
  // zone west of it 1704067200 would come out as 31-DEC-23. tzset() makes the C library take up
  // the new setting.
  setenv("TZ", "UTC", 1);
  tzset();
  // The literal for French December is split after \xC9 because a hex escape takes in every hex
  // digit that follows, and the C of the month would become part of it.
  const struct { std::time_t when; const char* english; const char* french; } cases[] = {
      {1707142029, "05-FEB-24", "05-F\xC9V-24"},
      {1691020800, "03-AUG-23", "03-AO\xDB-23"},
      {946598400, "31-DEC-99", "31-D\xC9" "C-99"},
      {1704067200, "01-JAN-24", "01-JAN-24"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateDDMMMYY(c.when, false), c.english);
    EXPECT_EQ(DateDDMMMYY(c.when, true), c.french);
  }
  // Room for five characters and the closing NUL: a short buffer gets a cut but terminated text.
  char small[6];
  DateDDMMMYY(small, sizeof small, 1707142029, false);
  EXPECT_STREQ(small, "05-FE");
}

}  // namespace

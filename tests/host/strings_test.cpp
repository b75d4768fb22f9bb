#include "host/strings.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "string_table.h"

namespace {

// Language and installed tables are process-wide; every test starts from the built-in English table.
class StringsTest : public ::testing::Test {
 protected:
  void SetUp() override { Restore(); }
  void TearDown() override { Restore(); }
  static void Restore() {
    SetHostLanguage('E');
    InstallStringTable({});
  }
};

struct FormatCase {
  const char* format;
  std::vector<MsgArg> args;
  std::string expected;
};

// FormatChecked takes an initializer_list; the table holds vectors, so expand them by count.
std::string Format(const std::string& format, const std::vector<MsgArg>& a) {
  switch (a.size()) {
    case 0: return FormatChecked(format, {});
    case 1: return FormatChecked(format, {a[0]});
    case 2: return FormatChecked(format, {a[0], a[1]});
    case 3: return FormatChecked(format, {a[0], a[1], a[2]});
    default: return FormatChecked(format, {a[0], a[1], a[2], a[3]});
  }
}

TEST_F(StringsTest, FormatsLikePrintfWhenTheArgumentsFit) {
  const std::vector<FormatCase> cases = {
      {"%s and %s", {"one", std::string("two")}, "one and two"},
      {"%ld %lld %hd %zu", {123456789012L, -7LL, 3, 9UL}, "123456789012 -7 3 9"},
      {"%d", {123456789012LL}, "123456789012"},  // a number is never cut short by a missing length
      {"%x %X %#o %u", {255, 255, 8, 17U}, "ff FF 010 17"},
      {"0x%08X", {-2147467259}, "0x80004005"},  // an HRESULT passed as a negative int
      {"%.3s|%8.3s|%-6s|", {"abcdef", "abcdef", "ab"}, "abc|     abc|ab    |"},
      {"%c%c", {72, 'i'}, "Hi"},
      {"%5.2f %e %g", {3.14159, 12345.0, 0.5}, " 3.14 1.234500e+04 0.5"},
      {"100%% sure", {}, "100% sure"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(Format(c.format, c.args), c.expected) << c.format;
  EXPECT_EQ(FormatChecked("%d|%5d|%-5d|%05d|%+d", {42, 42, 42, 42, 42}), "42|   42|42   |00042|+42");
  EXPECT_EQ(FormatChecked("%*d|%-*d|%.*s", {5, 42, 4, 7, 2, "abcdef"}), "   42|7   |ab");
  EXPECT_EQ(FormatChecked("%*d|", {-4, 7}), "7   |");  // a negative width from an argument aligns left
}

TEST_F(StringsTest, MismatchedMissingAndExtraArgumentsAreSafe) {
  const std::vector<FormatCase> cases = {
      // A text given for a number prints as the text, with the field width.
      {"%d|%5ld|", {"text", "ab"}, "text|   ab|"},
      // A number given for a text prints in decimal; precision does not cut digits.
      {"%s|%-4s|%.2s", {42, 7, 12345}, "42|7   |12345"},
      {"%s %d %f", {2.5, 2.5, 5}, "2.5 2.5 5"},
      {"%c|%x", {"xy", "z"}, "xy|z"},
      {"%s", {static_cast<const char*>(nullptr)}, ""},
      // Missing arguments format as nothing; extra ones are ignored.
      {"a%sb%dc%5s|", {}, "abc|"},
      {"%s-%s", {"x"}, "x-"},
      {"%s", {"a", "b", "c"}, "a"},
      // %n takes its argument, prints nothing and writes nowhere.
      {"a%nb%s", {1, "c"}, "abc"},
      {"%hhn%ln%s", {1, 2, "z"}, "z"},
      // Conversions the formatter does not know, or a text that ends inside one, print as written
      // and take no argument.
      {"%", {"x"}, "%"},
      {"50%", {1}, "50%"},
      {"%-", {}, "%-"},
      {"%5.", {"x"}, "%5."},
      {"%ll", {1}, "%ll"},
      {"%y%s", {"x"}, "%yx"},
      {"%1$s", {"x"}, "%1$s"},
      {"%p", {1}, "%p"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(Format(c.format, c.args), c.expected) << c.format;
}

TEST_F(StringsTest, HugeFieldsAreCapped) {
  EXPECT_EQ(FormatChecked("%999999999d", {1}).size(), 4096u);
  EXPECT_EQ(FormatChecked("%.999999999s", {"abc"}), "abc");
  EXPECT_LE(FormatChecked("%.99999999f", {1e308}).size(), 5000u);
  EXPECT_EQ(FormatChecked("%*s", {1000000000, "x"}).size(), 4096u);
  EXPECT_EQ(FormatChecked("%*d", {std::numeric_limits<long long>::min(), 1}).size(), 4096u);
}

TEST_F(StringsTest, NeverFailsOnArbitraryFormats) {
  // Random formats over the characters that matter to the parser, with random argument kinds.
  const std::string alphabet = "%%%-+ #0123456789.*hlzjLqdiuxXocsfFeEgGaAnp$ab";
  std::mt19937 random(20240601);
  for (int round = 0; round < 20000; ++round) {
    std::string format;
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) format += alphabet[random() % alphabet.size()];
    std::vector<MsgArg> args;
    const int count = static_cast<int>(random() % 5);
    for (int i = 0; i < count; ++i) {
      switch (random() % 4) {
        case 0: args.emplace_back(static_cast<long long>(random()) - 0x7FFFFFFFLL); break;
        case 1: args.emplace_back(static_cast<double>(random()) / 7.0); break;
        case 2: args.emplace_back("text"); break;
        default: args.emplace_back(static_cast<int>(random() % 200) - 100); break;
      }
    }
    const std::string out = Format(format, args);
    ASSERT_LE(out.size(), 4 * 4096u + format.size() + 64) << format;
  }
}

TEST_F(StringsTest, LanguageSelectsTheTextAndFrenchIsWindows1252) {
  const std::string english = LoadHostString(304);
  ASSERT_FALSE(english.empty());
  SetHostLanguage('F');
  EXPECT_EQ(HostLanguage(), 'F');
  // "à" is one byte (E0) in the suite's code page.
  EXPECT_EQ(LoadHostString(304), "Connexion \xE0 %s");
  EXPECT_EQ(FormatHostMessage(59418, {"ABC123"}), "Num\xE9ro de confirmation : ABC123");
  SetHostLanguage('X');  // anything but French is English
  EXPECT_EQ(HostLanguage(), 'E');
  EXPECT_EQ(LoadHostString(304), english);
  EXPECT_EQ(LoadHostString(99999), "");
  EXPECT_FALSE(HasBuiltInString(99999, 'E'));
}

TEST_F(StringsTest, InstalledTablesReplaceTheBuiltInOne) {
  const std::string builtIn = LoadHostString(305);
  InstallStringTable({{304, "Host %s"}});
  SetHostLanguage('F');  // an installed table serves both languages
  EXPECT_EQ(FormatHostMessage(304, {"example"}), "Host example");
  EXPECT_EQ(LoadHostString(305), "");  // replaced, not merged
  InstallStringTable({});
  SetHostLanguage('E');
  EXPECT_EQ(LoadHostString(305), builtIn);
}

TEST_F(StringsTest, NumberedTableShowsNumberAndArguments) {
  InstallNumberedStringTable();
  EXPECT_EQ(LoadHostString(1534), "[1534] %s %ld");
  EXPECT_EQ(FormatHostMessage(1534, {"/docs/a.pdf", 31457281L}), "[1534] /docs/a.pdf 31457281");
  EXPECT_EQ(FormatHostMessage(58758), "[58758]");
  EXPECT_EQ(FormatHostMessage(836, {-2147467259, "Unspecified"}), "[836] 80004005 Unspecified");
  EXPECT_EQ(LoadHostString(99999), "");
}

// Every message number the module names, as found in the documents it is built from.
constexpr int kNamedMessages[] = {
    113,   114,   115,   116,   117,   156,   157,   304,   305,   309,   312,   313,   314,   336,   337,
    338,   344,   491,   832,   833,   834,   835,   836,   837,   838,   839,   840,   841,   842,   843,
    844,   845,   846,   847,   848,   849,   850,   851,   852,   853,   882,   896,   897,   960,   961,
    962,   964,   977,   982,   983,   985,   986,   987,   991,   992,   993,   994,   1000,  1001,  1002,
    1003,  1004,  1005,  1006,  1008,  1011,  1012,  1014,  1015,  1016,  1024,  1029,  1030,  1031,  1033,
    1034,  1035,  1036,  1040,  1041,  1043,  1082,  1083,  1089,  1121,  1122,  1123,  1124,  1125,  1126,
    1127,  1128,  1129,  1130,  1200,  1201,  1202,  1203,  1204,  1205,  1206,  1207,  1208,  1209,  1210,
    1211,  1212,  1213,  1214,  1215,  1216,  1217,  1219,  1220,  1221,  1222,  1223,  1224,  1225,  1226,
    1227,  1229,  1230,  1231,  1232,  1233,  1234,  1235,  1237,  1238,  1239,  1240,  1241,  1242,  1243,
    1244,  1245,  1246,  1247,  1248,  1249,  1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,  1258,
    1259,  1260,  1264,  1265,  1480,  1483,  1484,  1487,  1488,  1489,  1490,  1491,  1505,  1527,  1528,
    1529,  1532,  1534,  1535,  1536,  1537,  1538,  1539,  1540,  1541,  1542,  1543,  1544,  1545,  1546,
    1547,  1548,  1549,  1551,  1552,  1553,  1554,  1555,  1556,  1557,  1558,  34817, 34818, 34819, 58656,
    58657, 58702, 58703, 58704, 58705, 58706, 58707, 58709, 58710, 58714, 58715, 58716, 58717, 58718, 58719,
    58720, 58721, 58722, 58723, 58724, 58725, 58726, 58727, 58730, 58731, 58733, 58734, 58735, 58736, 58737,
    58738, 58739, 58740, 58756, 58758, 58850, 58875, 59407, 59408, 59417, 59418, 59419, 59420, 59421, 59422,
    59423, 59424, 59425, 59426, 59427, 59428, 59429, 59430, 59431, 59432, 59433, 59434, 59435, 59438,
};

TEST_F(StringsTest, EveryNamedMessageHasBothTexts) {
  for (const int number : kNamedMessages) {
    EXPECT_TRUE(HasBuiltInString(number, 'E')) << number;
    EXPECT_TRUE(HasBuiltInString(number, 'F')) << number;
  }
  EXPECT_EQ(kxhost::BuiltInStringTable().size(), std::size(kNamedMessages));
}

TEST_F(StringsTest, BothLanguagesTakeTheSameArgumentsAndFitTheCodePage) {
  int previous = 0;
  for (const kxhost::StringEntry& e : kxhost::BuiltInStringTable()) {
    EXPECT_LT(previous, e.number) << "table not sorted at " << e.number;
    previous = e.number;
    EXPECT_EQ(kxhost::ListConversions(e.english), kxhost::ListConversions(e.french)) << e.number;
    // Both languages name "Revenu Québec"; every text must have a byte for each of its characters.
    std::string converted;
    EXPECT_TRUE(kxhost::ConvertTableText(e.english, &converted)) << "outside Windows-1252: " << e.number;
    EXPECT_TRUE(kxhost::ConvertTableText(e.french, &converted)) << "outside Windows-1252: " << e.number;
  }
}

// The arguments callers pass; a text that changes its conversions breaks those callers.
TEST_F(StringsTest, MessagesTakeTheirCallersArguments) {
  const std::vector<std::pair<int, std::vector<std::string>>> signatures = {
      {304, {"%s"}},         {309, {"%s", "%s"}},   {314, {"%s"}},         {344, {"%s"}},
      {836, {"%08X", "%s"}}, {839, {"%s", "%s"}},   {844, {"%s", "%s"}},   {896, {"%s", "%s"}},
      {977, {"%ld"}},        {1480, {"%s", "%ld"}}, {1483, {"%s", "%s"}},  {1527, {"%d"}},
      {1529, {"%s", "%s"}},  {1534, {"%s", "%ld"}}, {1537, {"%ld"}},       {1547, {"%ld"}},
      {1549, {"%s", "%s", "%ld"}}, {58730, {"%d"}}, {58731, {"%d"}},       {58756, {"%ld", "%s"}},
      {58850, {"%s"}},       {58875, {"%s"}},       {59418, {"%s"}},       {59438, {"%s"}},
      // Status texts, captions and failure lines are shown as they are.
      {305, {}}, {843, {}}, {847, {}}, {58702, {}}, {58657, {}}, {58738, {}}, {1121, {}}, {1200, {}},
  };
  for (const auto& [number, conversions] : signatures)
    EXPECT_EQ(kxhost::ListConversions(LoadHostString(number)), conversions) << number;
}

}  // namespace

namespace {

// The host program's own wording replaces a built-in text in both languages; a table installed for
// tests still wins; a text the code page cannot hold changes nothing.
TEST_F(StringsTest, TheHostProgramsWordingReplacesABuiltInText) {
  const std::string english = LoadHostString(305);
  SetHostLanguage('F');
  const std::string french = LoadHostString(305);
  SetHostLanguage('E');

  ASSERT_TRUE(OverrideHostString(305, "Press Ctrl-C to stop.", "Appuyez sur Ctrl-C, l'arrêt."));
  EXPECT_EQ(LoadHostString(305), "Press Ctrl-C to stop.");
  SetHostLanguage('F');
  EXPECT_EQ(LoadHostString(305), "Appuyez sur Ctrl-C, l'arr\xEAt.");
  SetHostLanguage('E');
  EXPECT_FALSE(OverrideHostString(305, "\xE4\xB8\xAD", "x"));
  EXPECT_EQ(LoadHostString(305), "Press Ctrl-C to stop.");
  InstallStringTable({{305, "installed"}});
  EXPECT_EQ(LoadHostString(305), "installed");
  InstallStringTable({});

  // Back to the built-in wording (plain ASCII in both languages), so later tests see the table as it was.
  ASSERT_TRUE(OverrideHostString(305, english.c_str(), french.c_str()));
  EXPECT_EQ(LoadHostString(305), english);
}

}  // namespace

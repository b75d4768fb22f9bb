// The host's one text rule: Windows-1252 inside, UTF-8 at every edge; the way in refuses what the code
// page cannot hold, the way out converts every byte, a terminal never receives a control character.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace {

using kx::platform::EscapeForTerminal;
using kx::platform::HostTextForTerminal;
using kx::platform::HostTextToUtf8;
using kx::platform::Utf8ToHostText;

TEST(HostText, TheWayInTakesWhatTheCodePageHoldsAndRefusesTheRestByNumberAndPlace) {
  const struct {
    std::string utf8;
    bool ok;
    std::string host;  // the stored bytes, or the reason
  } cases[] = {
      {"plain", true, "plain"},
      {"H\xC3\xA9l\xC3\xA8ne C\xC3\xB4t\xC3\xA9", true, "H\xE9l\xE8ne C\xF4t\xE9"},
      {"\xC5\x92uvre \xC5\x93uf \xC3\x86 \xC3\xA6 \xC5\xB8 \xC3\xBF", true, "\x8Cuvre \x9Cuf \xC6 \xE6 \x9F \xFF"},
      {"\xE2\x82\xAC\xE2\x80\x99\xE2\x80\x94\xE2\x84\xA2", true, "\x80\x92\x97\x99"},
      {"tab\tline\n", true, "tab\tline\n"},
      {"a\xE4\xB8\xAD", false, "the character U+4E2D at byte 1 cannot be held in Windows-1252"},
      {"\xF0\x9F\x98\x80", false, "the character U+1F600 at byte 0 cannot be held in Windows-1252"},
      // A C1 control has no byte: the code page puts other characters at 0x80..0x9F.
      {"x\xC2\x81", false, "the character U+0081 at byte 1 cannot be held in Windows-1252"},
      {std::string("a\0b", 3), false, "the character U+0000 at byte 1 cannot be held in Windows-1252"},
      {"caf\xE9", false, "the bytes at 3 are not UTF-8"},
      {"\xC0\xAF", false, "the bytes at 0 are not UTF-8"},      // overlong
      {"\xED\xA0\x80", false, "the bytes at 0 are not UTF-8"},  // surrogate
      {"ab\xE2\x82", false, "the bytes at 2 are not UTF-8"},    // cut short
  };
  for (const auto& c : cases) {
    std::string out = "untouched", why;
    EXPECT_EQ(Utf8ToHostText(c.utf8, &out, &why), c.ok) << c.utf8;
    EXPECT_EQ(c.ok ? out : why, c.host) << c.utf8;
    if (!c.ok) {
      EXPECT_EQ(out, "") << c.utf8;
    }
  }
}

TEST(HostText, EveryByteGoesOutAndComesBackExceptTheFiveTheCodePageLeavesUndefined) {
  for (int b = 1; b < 256; ++b) {
    const std::string host(1, static_cast<char>(b));
    const std::string utf8 = HostTextToUtf8(host);
    std::string back, why;
    const bool undefined = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    if (undefined) {
      EXPECT_EQ(utf8, "\xEF\xBF\xBD") << b;
    } else {
      EXPECT_TRUE(Utf8ToHostText(utf8, &back, &why)) << b << " " << why;
      EXPECT_EQ(back, host) << b;
    }
  }
  EXPECT_EQ(HostTextToUtf8("Num\xE9ro d\x92" "entreprise \x82\x80"),
            "Num\xC3\xA9ro d\xE2\x80\x99" "entreprise \xE2\x80\x9A\xE2\x82\xAC");
}

// An ISO-8859-1 wire: the letters both code pages share go as they are, what only Windows-1252 holds
// goes in its ISO-8859-1 spelling and is named once, no byte 0x80..0x9F is ever sent.
TEST(HostText, AnIso88591WireReceivesNoByteItWouldReadAsAControl) {
  const struct {
    std::string host, wire, replaced;
  } cases[] = {
      {"H\xE9l\xE8ne C\xF4t\xE9 \xC7\xE0 \xFF\xD4", "H\xE9l\xE8ne C\xF4t\xE9 \xC7\xE0 \xFF\xD4", ""},
      {"L\xE6titia & C\x9Cur, \x8Cuvre, \x9F", "L\xE6titia & Coeur, OEuvre, Y", "\x9C as oe, \x8C as OE, \x9F as Y"},
      {"l\x92\x91" "a\x92\x94\x93", "l''a'\"\"", "\x92 as ', \x91 as ', \x94 as \", \x93 as \""},
      {"10 \x80\x85 \x96\x97 \x99", "10 EUR... -- TM", "\x80 as EUR, \x85 as ..., \x96 as -, \x97 as -, \x99 as TM"},
      {"\x8A\x9A\x8E\x9E\x83\x88\x98\x8B\x9B\x95\x86\x87\x89\x82\x84", "SsZzf^~<>*++o/oo,\"",
       "\x8A as S, \x9A as s, \x8E as Z, \x9E as z, \x83 as f, \x88 as ^, \x98 as ~, \x8B as <, \x9B as >, "
       "\x95 as *, \x86 as +, \x87 as +, \x89 as o/oo, \x82 as ,, \x84 as \""},
      {"a\x81" "b\x8D\x8F\x90\x9D\x81", "a?b?????", "byte 81 as ?, byte 8D as ?, byte 8F as ?, byte 90 as ?, byte 9D as ?"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string replaced = "left from before";
    EXPECT_EQ(kx::platform::HostTextToLatin1(c.host, &replaced), c.wire) << c.host;
    EXPECT_EQ(replaced, c.replaced) << c.host;
  }
  for (int b = 1; b < 256; ++b) {
    const std::string wire = kx::platform::HostTextToLatin1(std::string(1, static_cast<char>(b)));
    for (const unsigned char w : wire) EXPECT_FALSE(w >= 0x80 && w <= 0x9F) << b;
    if (b < 0x80 || b > 0x9F) {
      EXPECT_EQ(wire, std::string(1, static_cast<char>(b))) << b;
    }
  }
}

TEST(HostText, ATerminalSeesControlCharactersEscapedAndNothingElseChanged) {
  const struct {
    std::string in;
    std::string shown;
  } cases[] = {
      {"H\xC3\xA9l\xC3\xA8ne", "H\xC3\xA9l\xC3\xA8ne"},
      {"CONF\x1B]0;owned\x07\x1B[2J", "CONF\\x1B]0;owned\\x07\\x1B[2J"},
      {"a\tb\r\nc\x7F", "a\\tb\\x0D\\x0Ac\\x7F"},
      {"\xC2\x9B" "31m", "\\x9B31m"},  // the one-byte CSI of an 8-bit terminal
      {"bad \xFF", "bad \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeForTerminal(c.in), c.shown) << c.in;
  EXPECT_EQ(EscapeForTerminal("one\ntwo\x1B", true), "one\ntwo\\x1B");
  // Host text on its way to a terminal: converted first, so é stays é and ESC is escaped.
  EXPECT_EQ(HostTextForTerminal("N\xB0\x1B[H\xE9"), "N\xC2\xB0\\x1B[H\xC3\xA9");
  EXPECT_EQ(kx::platform::Utf8Width("C\xC3\xB4t\xC3\xA9\xE2\x82\xAC"), 5u);
}

}  // namespace

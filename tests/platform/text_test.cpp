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

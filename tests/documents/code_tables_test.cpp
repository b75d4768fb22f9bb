#include "documents/code_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/strings.h"

namespace kx {
namespace {

// A byte list avoids hex escapes running into the letters after them, and it keeps zero bytes,
// which a plain literal would end at.
std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(CodeTables, TableShapes) {
  // A changed size means that a row was added or lost. Then the positions below and the "not
  // found" index of the attachment table need another look.
  EXPECT_EQ(TextConversionTable().size(), 41u);
  EXPECT_EQ(ReturnErrorTable().size(), 59u);
  EXPECT_EQ(AuthorisationErrorTable().size(), 60u);
  EXPECT_EQ(AttachmentTypeTable().size(), 11u);

  // Stored order where it differs from the grouping by message.
  const auto ret = ReturnErrorTable();
  EXPECT_EQ(ret.front().code, "150");
  EXPECT_EQ(ret[18].code, "100");
  EXPECT_EQ(ret[39].code, "177");
  EXPECT_EQ(ret[57].code, "304");
  EXPECT_EQ(ret.back().code, "303");

  const auto auth = AuthorisationErrorTable();
  // This is a later row for T822, with message 1247. The lookup must still give 1240, from the row
  // before it.
  EXPECT_EQ(auth[43].code, "T822");
  EXPECT_EQ(auth[43].messageNumber, 1247);
  EXPECT_EQ(auth.back().code, "W861");

  const auto upper = Windows1252UpperRange();
  // The range covers bytes 0x80 to 0x9F, which is 32 places. Five are undefined and hold zero,
  // leaving 27. The index is the byte minus 0x80, so 0x8E is at 0x0E.
  EXPECT_EQ(std::count_if(upper.begin(), upper.end(), [](char32_t c) { return c != 0; }), 27);
  for (int undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(upper[undefined - 0x80], 0u) << undefined;
  EXPECT_EQ(upper[0], 0x20ACu);
  EXPECT_EQ(upper[0x0E], 0x017Du);
  EXPECT_EQ(upper[0x1F], 0x0178u);
}

// Zero means that the code is not in that table. Case, spaces and suffix all count: "149-R" is
// found, while "149", "149-r" and " 150" are not. A code of one table gives zero in the other.
TEST(CodeTables, ErrorCodesFirstRowWinsExactMatch) {
  struct Case {
    const char* code;
    int returnMessage;
    int authorisationMessage;
  } cases[] = {
      {"150", 1000, 0},  {"118", 1001, 0},  {"149-R", 1040, 0}, {"149", 0, 0},     {"149-r", 0, 0},
      {"177", 1036, 0},  {"303", 994, 0},   {"304", 1024, 0},   {"202", 960, 0},   {" 150", 0, 0},
      {"", 0, 0},        {"T822", 0, 1240}, {"T864", 0, 1219},  {"W861", 0, 1250}, {"t802", 0, 0},
      {"T802", 0, 1200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExplainReturnErrorMessageNumber(c.code), c.returnMessage) << c.code;
    EXPECT_EQ(ExplainAuthorisationErrorMessageNumber(c.code), c.authorisationMessage) << c.code;
  }
}

TEST(CodeTables, ExplanationsAreTheHostMessages) {
  // Both messages for T822 are installed, so a wrong choice of row would show as the second text.
  // The string table is shared, so the test empties it at the end.
  InstallStringTable({{1040, "hyphen code"}, {1240, "first T822"}, {1247, "second T822"}});
  EXPECT_EQ(ExplainReturnError("149-S"), std::optional<std::string>("hyphen code"));
  EXPECT_EQ(ExplainAuthorisationError("T822"), std::optional<std::string>("first T822"));
  EXPECT_EQ(ExplainReturnError("149"), std::nullopt);
  EXPECT_EQ(ExplainAuthorisationError("150"), std::nullopt);
  InstallStringTable({});
}

TEST(CodeTables, TextConversions) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"&#233;t&#233;", Bytes({0xC3, 0x83, 0xC2, 0xA9, 't', 0xC3, 0x83, 0xC2, 0xA9})},
      {"<a>&#38;</a>", "&lt;a&gt;&amp;amp;&lt;/a&gt;"},
      // The replacement of the acute accent holds the accent again and is not searched again.
      {Bytes({0xB4, 0xB4}), Bytes({0xC2, 0xB4, 0xC2, 0xB4})},
      {"&#180;", Bytes({0xC2, 0xB4})},
      {"{eacute}&#200;&#220;",
       Bytes({0xC3, 0x83, 0xC2, 0xA9, 0xC3, 0x83, 0xCB, 0x86, 0xC3, 0x83, 0xC5, 0x93})},
      {"&#224;&#193;&#212;&#162;", "aAO "},
      // An escaped ampersand followed by the rest of an entity does not become that entity.
      {"&#38;#233;", "&amp;amp;#233;"},
      // ô, Ê and Â as their own double encodings, not those of Ò, ê and â.
      {"C&#244;t&#233;", Bytes({'C', 0xC3, 0x83, 0xC2, 0xB4, 't', 0xC3, 0x83, 0xC2, 0xA9})},
      {"&#202;&#234;", Bytes({0xC3, 0x83, 0xC5, 0xA0, 0xC3, 0x83, 0xC2, 0xAA})},
      {"&#194;&#226;", Bytes({0xC3, 0x83, 0xE2, 0x80, 0x9A, 0xC3, 0x83, 0xC2, 0xA2})},
      // References without a row: '<' stays escaped inside the document, a letter of the code page is
      // encoded twice like the table's (œ, æ, Ÿ), or loses its accent when it has no such form (Í);
      // anything else stays as it is.
      {"a&#60;b&#62;c", "a&amp;lt;b&#62;c"},
      {"&#339;&#230;&#376;",
       Bytes({0xC3, 0x85, 0xE2, 0x80, 0x9C, 0xC3, 0x83, 0xC2, 0xA6, 0xC3, 0x85, 0xC2, 0xB8})},
      {"&#205;le", "Ile"},
      {"&#9999; &#65; &#; &#12345678901; &#233", "&#9999; &#65; &#; &#12345678901; &#233"},
      {"plain text 123", "plain text 123"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EXPECT_TRUE(ApplyTextConversions(text));
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST(CodeTables, AttachmentTypes) {
  // The match is on the end of the path, ignoring case and needing no dot, so "letterdoc" counts
  // as doc. The result 11, one past the last row, means no match; "a.tif" gets it because only the
  // longer "tiff" is listed.
  struct Case {
    const char* path;
    int index;
  } cases[] = {
      {"scan.JPEG", 3},  {"a.docx", 1},      {"a.DOC", 0},   {"letterdoc", 0}, {"x.Pdf", 4},
      {"x.xlsx", 9},     {"x.xls", 8},       {"a.tiff", 6},  {"a.tif", 11},    {"x.png", 11},
      {"oc", 11},        {"", 11},           {"notes.txt", 7}, {"/d/f.xps", 10}, {"f.rtf", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(AttachmentContentType(c.path), c.index) << c.path;

  EXPECT_STREQ(AttachmentContentTypeText(3), "image/jpeg");
  EXPECT_STREQ(AttachmentContentTypeText(1),
               "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_STREQ(AttachmentContentTypeText(10), "application/vnd.ms-xpsdocument");
  // The "no match" index has no text, so callers that pass it on get a null pointer.
  EXPECT_EQ(AttachmentContentTypeText(11), nullptr);
  EXPECT_EQ(AttachmentContentTypeText(-1), nullptr);
}

TEST(Utf8ToWindows1252, Converts) {
  // The decoder takes the lead byte's form and does not insist on the shortest one. C1 81 gives 1
  // * 64 + 1 = 65, which is 'A', and a stray 81 in front is read as the same kind of lead byte.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {Bytes({0xC3, 0xA9}), Bytes({0xE9})},
      {Bytes({0xE2, 0x82, 0xAC}), Bytes({0x80})},
      {Bytes({0xE2, 0x80, 0xA1}), Bytes({0x87})},
      {Bytes({0xC5, 0xBD}), Bytes({0x8E})},
      {Bytes({0xC5, 0xB8}), Bytes({0x9F})},
      {Bytes({0xE2, 0x84, 0xA2}), Bytes({0x99})},
      {"Plain ASCII, 100% <ok>", "Plain ASCII, 100% <ok>"},
      {Bytes({'c', 'a', 'f', 0xC3, 0xA9, '!'}), Bytes({'c', 'a', 'f', 0xE9, '!'})},
      // Code points 128-159 written as two bytes become those bytes, undefined ones included.
      {Bytes({0xC2, 0x80, 0xC2, 0x81}), Bytes({0x80, 0x81})},
      // Overlong and five- and six-byte forms are accepted.
      {Bytes({0xC1, 0x81}), "A"},
      {Bytes({0xF0, 0x80, 0x81, 0x81}), "A"},
      {Bytes({0xF8, 0x80, 0x80, 0x81, 0x81}), "A"},
      {Bytes({0xFC, 0x80, 0x80, 0x80, 0x81, 0x81}), "A"},
      // A stray continuation byte starts a two-byte sequence.
      {Bytes({0x81, 0x81}), "A"},
      {Bytes({0xC0, 0x80}), std::string(1, '\0')},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToWindows1252(c.in), c.out) << testing::PrintToString(c.in);
}

// A character at every position of a word of ASCII around it: none is copied past, none is lost.
TEST(Utf8ToWindows1252, CharactersWithinRunsOfAscii) {
  // Lengths 0 to 17 put the character at each offset of an eight-byte word at least twice. The
  // tails check that copying resumes correctly after it, and a character with no equivalent must
  // throw at each position.
  for (std::size_t before = 0; before < 18; ++before) {
    for (std::size_t after : {0u, 3u, 9u}) {
      const std::string head(before, 'a');
      const std::string tail(after, 'z');
      EXPECT_EQ(Utf8ToWindows1252(head + Bytes({0xE2, 0x80, 0x99}) + tail), head + Bytes({0x92}) + tail) << before;
      EXPECT_THROW(Utf8ToWindows1252(head + Bytes({0xE4, 0xB8, 0xAD}) + tail), Utf8ConversionError) << before;
    }
  }
}

TEST(Utf8ToWindows1252, EveryLatin1CodePointRoundTrips) {
  for (int cp = 0; cp < 256; ++cp) {
    // From 0x80 up, a code point takes two bytes: 233 gives C3 from its upper bits and A9 from its
    // lower six. Code points 128 to 159 must also return as their own byte.
    const std::string utf8 = cp < 0x80 ? std::string(1, static_cast<char>(cp))
                                       : Bytes({static_cast<unsigned char>(0xC0 | (cp >> 6)),
                                                static_cast<unsigned char>(0x80 | (cp & 0x3F))});
    EXPECT_EQ(Utf8ToWindows1252(utf8), std::string(1, static_cast<char>(cp))) << cp;
  }
}

TEST(Utf8ToWindows1252, FailsWithTheTextOfTheException) {
  // Three kinds of failure: a character without an equivalent, a following byte below 0x80, and a
  // sequence cut off by the end. Convertible text before the bad part does not save the call.
  const std::string cases[] = {
      Bytes({0xE4, 0xB8, 0xAD}),                        // U+4E2D
      Bytes({'o', 'k', 0xC3, 0xA9, 0xE4, 0xB8, 0xAD}),  // after convertible characters
      Bytes({0xF0, 0x9F, 0x98, 0x80}),                  // U+1F600
      Bytes({0xEF, 0xBF, 0xBD}),                        // U+FFFD
      Bytes({0xC3, 0x41}),                              // following byte below 0x80
      Bytes({0x80, 'A'}),                               // stray continuation, then ASCII
      Bytes({0xA9, 0x80}),                              // stray continuation giving U+0240
      // Cut short by the end of the text.
      Bytes({'a', 'b', 'c', 0xC3}),
      Bytes({0xE2, 0x82}),
      Bytes({0xFC, 0x80, 0x80, 0x80, 0x81}),
      Bytes({0x80}),
  };
  for (const std::string& in : cases) {
    // The failure line is reached only if nothing was thrown. The exact message is compared
    // because callers can see it.
    try {
      Utf8ToWindows1252(in);
      ADD_FAILURE() << "no exception for " << testing::PrintToString(in);
    } catch (const Utf8ConversionError& e) {
      EXPECT_STREQ(e.what(), "AAAAAH!");
    }
  }
  // Callers catch it as a runtime error.
  EXPECT_THROW(Utf8ToWindows1252(Bytes({0xE4, 0xB8, 0xAD})), std::runtime_error);
}

}  // namespace
}  // namespace kx

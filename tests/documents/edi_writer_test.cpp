/*
 * Checks EDI segments byte by byte, first single ones and then the whole T2 envelope, by writing
 * them to a memory stream. The separator and terminator are shared state: they default to an
 * asterisk and a carriage return, and a ScopedEdiCharacters object changes them for its lifetime.
 * The start and end of an envelope are therefore written within one such scope.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "acks/edi_splitter.h"
#include "documents/edi_writer.h"

namespace {

using kx::WriteEdiSegment;

// Everything written to a memory file by `write`.
template <typename Write>
std::string Written(Write write) {
  char* data = nullptr;
  std::size_t size = 0;
  // The stream allocates the buffer, and data and size are reliable only after a flush or close,
  // so the file is closed before the text is copied. The buffer must then be freed here.
  std::FILE* file = open_memstream(&data, &size);
  write(file);
  std::fclose(file);
  std::string text(data, size);
  std::free(data);
  return text;
}

TEST(EdiWriter, SegmentsUnderTheDefaultCharacters) {
  struct Case {
    const char* name;
    std::string written;
    std::string expected;
  };
  // The element list ends at nullptr. Empty elements at the end vanish with their separators, but
  // one between two others keeps its place.
  const Case cases[] = {
      {"GE", Written([](std::FILE* f) { WriteEdiSegment(kx::kSegGE, f, "1", "000000123", nullptr); }),
       "GE*1*000000123\r"},
      {"inner empty", Written([](std::FILE* f) { WriteEdiSegment(kx::kSegREF, f, "A", "", "B", nullptr); }),
       "REF*A**B\r"},
      {"trailing empties", Written([](std::FILE* f) { WriteEdiSegment(kx::kSegREF, f, "A", "", "", nullptr); }),
       "REF*A\r"},
      {"first empty", Written([](std::FILE* f) { WriteEdiSegment(kx::kSegST, f, "", nullptr); }), "ST\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected) << c.name;
  EXPECT_EQ(Written([](std::FILE* f) { WriteEdiSegment(kx::kSegGE, f, "1", "000000123", nullptr); }).size(), 15u);
}

TEST(EdiWriter, TakesAtMostSeventeenElements) {
  const std::string text = Written([](std::FILE* f) {
    // Nineteen elements are passed, 0 to 18, and the last two are not written.
    WriteEdiSegment(kx::kSegN1, f, "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14",
                    "15", "16", "17", "18", nullptr);
  });
  EXPECT_EQ(text, "N1*0*1*2*3*4*5*6*7*8*9*10*11*12*13*14*15*16\r");
}

TEST(EdiWriter, UnknownPositionOrFileWritesNothing) {
  EXPECT_EQ(Written([](std::FILE* f) { EXPECT_EQ(WriteEdiSegment(29, f, "1", nullptr), -1); }), "");
  EXPECT_EQ(WriteEdiSegment(kx::kSegGE, nullptr, "1", nullptr), -1);
}

TEST(EdiWriter, T2CharactersHoldForOneFileOnly) {
  {
    kx::ScopedEdiCharacters t2(kx::kT2ElementSeparator, kx::kT2SegmentTerminator);
    // The literals are split because the digits 1 and 9 would otherwise be read as part of the
    // \x1d escape before them.
    EXPECT_EQ(Written([](std::FILE* f) { WriteEdiSegment(kx::kSegGE, f, "1", "", "9", nullptr); }),
              "GE\x1d" "1\x1d\x1d" "9\n");
  }
  EXPECT_EQ(Written([](std::FILE* f) { WriteEdiSegment(kx::kSegGE, f, "1", "9", nullptr); }), "GE*1*9\r");
}

TEST(EdiWriter, T2EnvelopeAsTheReadersTakeIt) {
  kx::EfileSetupBlock setup;
  std::snprintf(setup.senderQualifier, sizeof setup.senderQualifier, "ZZ");
  std::snprintf(setup.receiverQualifier, sizeof setup.receiverQualifier, "ZZ");
  std::snprintf(setup.ediVersion, sizeof setup.ediVersion, "004010");
  const kx::EdiEnvelope envelope{"20080315", "0942", "000000042"};
  // The receivers have 13 and 15 characters; padding to 15 keeps the ISA segment at one length.
  for (const std::string receiver : {"RECEIVER12345", "RECEIVER1234567"}) {
    std::snprintf(setup.receiverId, sizeof setup.receiverId, "%s", receiver.c_str());
    kx::ScopedEdiCharacters t2(kx::kT2ElementSeparator, kx::kT2SegmentTerminator);
    const std::string text = Written([&](std::FILE* f) {
      ASSERT_TRUE(kx::WriteT2EnvelopeStart(f, setup, envelope));
      ASSERT_TRUE(kx::WriteT2EnvelopeEnd(f, envelope));
    });
    // A failed ASSERT in the lambda leaves only the lambda, so the size is checked before bytes
    // are picked by position. ISA fills 105 characters, which puts its terminator at index 105.
    ASSERT_GE(text.size(), 106u);
    EXPECT_EQ(text[3], '\x1d');
    EXPECT_EQ(text[105], '\n') << receiver;
    std::string isa = text.substr(0, 105);
    for (char& c : isa) if (c == '\x1d') c = '|';
    // ISA takes a two-digit year and five characters of the version, 080315 and 00401, where GS
    // has 20080315 and 004010.
    EXPECT_EQ(isa, "ISA|00|          |00|          |ZZ|T2NETFILE      |ZZ|" + (receiver + "  ").substr(0, 15) +
                       "|080315|0942|U|00401|000000042|0|P|\x1f");
    std::string rest = text.substr(106);
    for (char& c : rest) if (c == '\x1d') c = '|';
    EXPECT_EQ(rest, "GS|TF|T2NETFILE|GCRCT2NETFILE|20080315|0942|000000042|X|004010\nGE|1|000000042\nIEA|1|000000042\n");
  }
  EXPECT_EQ(kx::EdiElementSeparator(), '*');
  EXPECT_EQ(kx::EdiSegmentTerminator(), '\r');
}

TEST(EdiWriter, EnvelopeDateAndTimeOfLocalTime) {
  std::tm local{};
  local.tm_year = 2008 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 7;
  local.tm_min = 4;
  // With -1 mktime itself decides whether daylight saving applies, so the same local time comes
  // back in the zone the test runs in.
  local.tm_isdst = -1;
  const kx::EdiEnvelope envelope = kx::EnvelopeAt(std::mktime(&local), "123456789");
  EXPECT_EQ(envelope.date, "20080305");
  EXPECT_EQ(envelope.time, "0704");
}

}  // namespace

// Byte sources and the EDI segment splitter.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acks/edi_splitter.h"
#include "acks/readers.h"
#include "platform/files.h"
#include "support/temp_folder.h"

namespace {

// Checks the memory and file byte sources, then the EDI splitter that reads from them. The
// splitter tests mostly go through Split(), which attaches a text to a memory source, hands that
// to a CEdiRdr, walks it with First() and Next() and serializes each segment, so whole segments
// compare as strings. The separator and terminator come from an ISA header, the constructor or the
// defaults, and the last tests pin what is dropped when a segment exceeds its store.
TEST(Readers, DisplayNames) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {{"C:\\dir\\ABCDEFGHIJ.xmlz", "ABCDEFGH.xml"},
               {"/tmp/x/KX&&ACK.00012", "KX&&ACK.000"},
               {"short", "short."},
               {"/a.b/c", "c."}};
  // The name is what follows the last slash or backslash, cut to 8 characters, a dot and 3 more. A
  // name without a dot gains one, and a dot in a folder name does not count, so "/a.b/c" gives
  // "c.".
  for (const Case& c : cases) {
    kx::CMemFileRdr m;
    m.SetName(c.path);
    EXPECT_STREQ(m.Name(), c.name) << c.path;
  }
}

TEST(Readers, MemorySourceDeliversTheRestThenFails) {
  const char text[] = "0123456789";
  kx::CMemFileRdr m;
  m.Attach(text, 10, nullptr);
  char buf[8];
  int got = -1;
  int err = -1;
  EXPECT_TRUE(m.Read(buf, 8, &got, &err));
  EXPECT_EQ(got, 8);
  // A short read succeeds with the 2 bytes left; the read fails once nothing remains. Callers must
  // therefore go by `got`, not by the size they asked for.
  EXPECT_TRUE(m.Read(buf, 8, &got, &err));
  EXPECT_EQ(got, 2);
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_FALSE(m.Read(buf, 8, &got, &err));
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(m.Rewind());
  EXPECT_TRUE(m.Read(buf, 1, &got, &err));
  EXPECT_EQ(buf[0], '0');
  // A source with nothing attached behaves like one at its end.
  kx::CMemFileRdr empty;
  EXPECT_FALSE(empty.Read(buf, 1, &got, &err));
}

TEST(Readers, FileSourceErrorsAndFolders) {
  kxtest::TempFolder dir;
  kx::CFileRdr f;
  EXPECT_FALSE(f.Open(dir.File("missing").c_str()));
  EXPECT_NE(f.LastError(), 0);
  EXPECT_FALSE(f.Open(dir.Path().c_str()));  // a folder is not a document
  // After two failed opens there is no file to close, and Close() says so.
  EXPECT_FALSE(f.Close());
  kx::platform::WriteFileAtomic(dir.File("a.txt"), "abc");
  ASSERT_TRUE(f.Open(dir.File("a.txt").c_str()));
  EXPECT_EQ(f.Length(), 3);
  // Unlike the memory source, the file source keeps the full path as its name.
  EXPECT_STREQ(f.Name(), dir.File("a.txt").c_str());
  char buf[10];
  int got = 0;
  int err = 0;
  EXPECT_TRUE(f.Read(buf, 10, &got, &err));
  EXPECT_EQ(got, 3);
  EXPECT_FALSE(f.Read(buf, 10, &got, &err));
  EXPECT_TRUE(f.Rewind());
  EXPECT_TRUE(f.Close());
}

// Builds a 106-byte header: 3 letters, 15 elements of 6 bytes with their separators and a last one
// of 2 make 95, padding fills up to 105, and the terminator sits at offset 105. The padding holds
// no separator, so it only lengthens the last element.
std::string Isa(char sep, char term) {
  std::string isa = "ISA";
  for (int i = 0; i < 16; ++i) {
    isa += sep;
    isa += std::string(i == 15 ? 1 : 5, 'X');
  }
  isa.resize(105, 'X');
  isa += term;
  return isa;
}

std::vector<std::string> Split(const std::string& text, kx::CEdiRdr* edi = nullptr) {
  kx::CMemFileRdr src;
  src.Attach(text.data(), static_cast<int>(text.size()), "x.edi");
  kx::CEdiRdr own;
  if (!edi) edi = &own;
  edi->SetSource(&src);
  std::vector<std::string> out;
  kx::CEdiSegment seg;
  for (bool ok = edi->First(&seg); ok; ok = edi->Next(&seg)) {
    char buf[400];
    unsigned n = 0;
    // The serialized form includes the terminator but not the line break after it; `n` gives its
    // length.
    EXPECT_TRUE(seg.Serialize(buf, sizeof buf, &n));
    out.emplace_back(buf, n);
  }
  return out;
}

TEST(EdiSplitter, SeparationsSplitTheSame) {
  const std::string isa = Isa('|', '~');
  const std::vector<std::string> expect = {isa, "ST|813|0001~", "BTI|T6||47~", "SE|3|0001~"};
  for (const char* between : {"\r\n", "\n", ""}) {
    std::string text;
    for (const auto& s : expect) text += s + between;
    EXPECT_EQ(Split(text), expect) << "separated by [" << between << "]";
  }
}

TEST(EdiSplitter, WithoutIsaUsesStarAndCarriageReturn) {
  // The line feed after the first carriage return is skipped, and TAIL, which no terminator
  // closes, is not delivered.
  EXPECT_EQ(Split("ST*151*1\r\nAK2*813*9\rTAIL"), (std::vector<std::string>{"ST*151*1\r", "AK2*813*9\r"}));
}

TEST(EdiSplitter, LongInterchangeCrossesTheWindowAndElementsAreBounded) {
  std::string text = Isa('*', '~');
  // The 500 segments and the header come to 5996 bytes, and the header counts as the first of the
  // 501 segments.
  for (int i = 0; i < 500; ++i) text += "REF*ZZ*" + std::to_string(i) + "~\n";
  const auto segs = Split(text);
  ASSERT_EQ(segs.size(), 501u);
  EXPECT_EQ(segs[500], "REF*ZZ*499~");

  kx::CEdiSegment seg;
  kx::CMemFileRdr src;
  const std::string one = "N1*" + std::string(500, 'A') + "*B~";
  // This text has no ISA to read the delimiters from, so they are given here.
  kx::CEdiRdr edi('*', '~');
  src.Attach(one.data(), static_cast<int>(one.size()), nullptr);
  edi.SetSource(&src);
  ASSERT_TRUE(edi.First(&seg));
  char small[4];
  EXPECT_TRUE(seg.Element(0, small, sizeof small));
  EXPECT_STREQ(small, "N1");
  // Valid indexes are 0 to 19, so 20 fails whatever the segment holds.
  EXPECT_FALSE(seg.Element(20, small, sizeof small));
  EXPECT_FALSE(seg.Element(0, small, 0));
  EXPECT_LT(std::string(seg.ElementText(1)).size(), 300u);
  char tiny[3];
  unsigned n = 0;
  // A buffer too small for the segment makes Serialize() fail.
  EXPECT_FALSE(seg.Serialize(tiny, sizeof tiny, &n));
}

// What does not fit is dropped at the exact byte: the store keeps one zero per element, and elements
// after the 20th, or starting once the store is full, read as empty.
TEST(EdiSplitter, FullStoreAndTwentyElementsDropTheRest) {
  const std::string wide = "N1*" + std::string(500, 'A') + "*B~";
  kx::CMemFileRdr src;
  src.Attach(wide.data(), static_cast<int>(wide.size()), nullptr);
  kx::CEdiRdr edi('*', '~');
  edi.SetSource(&src);
  kx::CEdiSegment seg;
  ASSERT_TRUE(edi.First(&seg));
  // "N1" and its zero take 3 bytes, the 295 letters and their zero 296, and the other 205 letters
  // are lost. B starts after that, so it reads as empty.
  EXPECT_EQ(std::string(seg.ElementText(1)), std::string(295, 'A'));
  EXPECT_STREQ(seg.ElementText(2), "");

  std::string many = "X";
  for (int i = 1; i <= 24; ++i) many += "*" + std::to_string(i);
  // X and the numbers 1 to 19 are the 20 elements kept; the terminator is still written after the
  // cut.
  EXPECT_EQ(Split(many + "\r"), (std::vector<std::string>{many.substr(0, many.find("*20")) + "\r"}));
}

TEST(EdiSplitter, IdentifierTable) {
  EXPECT_EQ(kx::LookupEdiSegment("AK1"), 0);
  EXPECT_EQ(kx::LookupEdiSegment("ISA"), kx::kSegISA);
  EXPECT_EQ(kx::LookupEdiSegment("TRN"), 28);
  EXPECT_EQ(kx::LookupEdiSegment("ZZZ"), kx::kSegUnknown);
  // AAA sorts before AK1, the entry at 0, so this tries a lookup below the table's start.
  EXPECT_EQ(kx::LookupEdiSegment("AAA"), kx::kSegUnknown);
  // Names must rise strictly, which also rules out duplicates. A new identifier goes in at its
  // sorted place and shifts the numbers after it.
  for (int i = 1; i < kx::kSegCount; ++i)
    EXPECT_LT(std::string(kx::EdiSegmentName(i - 1)), std::string(kx::EdiSegmentName(i)));
}

}  // namespace

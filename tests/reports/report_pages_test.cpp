// The report file as the transmission list writes it and the host's viewer reads it back: blocks and
// their limits, each reader's pages, the list's lines and markers, and damaged report files.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acks/ack_rdr.h"
#include "acks/archive.h"
#include "acks/dispatch.h"
#include "acks/efile_rdr.h"
#include "acks/readers.h"
#include "acks/record_fields.h"
#include "acks/result_records.h"
#include "acks/incoming_folder.h"
#include "frame/module_context.h"
#include "host_session.h"
#include "platform/clock.h"
#include "report_view.h"
#include "reports/report_format.h"
#include "reports/report_pages.h"
#include "reports/report_stream.h"
#include "reports/transmission_list.h"
#include "support/temp_folder.h"

namespace {

namespace rf = kx::report;
using kxhost::ReportDocument;
using kxhost::ReportElement;
using kxhost::ReportItemView;
using kxhost::ReportPageView;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Low byte first: bytes 09 01 give 0x0109 = 265. The casts keep bytes above 0x7F from being
// sign-extended. The caller must make sure that at + 1 lies inside the string.
uint32_t U16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
// The low half comes first as well: 00 E1 F5 05 reads as 0xE100 and 0x05F5, together 100000000.
uint32_t U32(const std::string& b, std::size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

// A report file in a temporary folder, written through a stream.
struct ReportFile {
  // The order of these members matters: path needs the folder, the descriptor needs the path, and
  // the constructor needs both the descriptor and the stream.
  kxtest::TempFolder dir;
  std::string path = dir.File("KX#ETEST");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  rf::ReportStream stream;
  ReportFile() { stream.Open(fd); }
  ~ReportFile() {
    // The descriptor belongs to this struct, not to the stream, and is closed before the folder
    // member is destroyed.
    if (fd >= 0) ::close(fd);
  }
  // The stream must be closed before reading: the block being filled reaches the file only then,
  // followed by the end byte if the report was not cut off.
  std::string Close() {
    stream.Close();
    return ReadAll(path);
  }
};

// The tags of a page's item 1000, in order.
std::vector<int> ItemTags(const ReportPageView& page) {
  std::vector<int> tags;
  for (const auto& item : page.items)
    if (item.id == rf::kReturnItemId)
      for (const auto& e : item.elements) tags.push_back(e.tag);
  return tags;
}

// Unlike ItemTags, this searches the page's items whatever their id, and returns the texts in file
// order.
std::vector<std::string> ItemTexts(const ReportPageView& page, int tag) {
  std::vector<std::string> out;
  for (const auto& item : page.items)
    for (const auto& e : item.elements)
      if (e.tag == tag) out.push_back(e.text);
  return out;
}

// Covers the elements that belong to the page itself, such as its number and date, and leaves out
// those inside items.
std::vector<int> PageTags(const ReportPageView& page) {
  std::vector<int> tags;
  for (const auto& e : page.elements) tags.push_back(e.tag);
  return tags;
}

TEST(ReportStream, OnePageReadsBackWithItsBlockHeaderAndEndByte) {
  ReportFile f;
  {
    rf::ReportPage page("T65");
    rf::ReportItem* item = page.AddItem(rf::kReturnItemId, rf::kReturnItemIndex);
    item->AddText(100, "Canada Revenue Agency");
    item->AddText(50, "");  // empty texts write nothing
    // A negative value shows that the sign survives the way through the file.
    item->AddNumber(8, -3);
    item->AddShort(23, 7);
    // Added after the item but written ahead of it: the order in the file does not follow the
    // order of the calls.
    page.AddNumber(rf::kPageNumberTag, 12);
    ASSERT_TRUE(page.WriteTo(f.stream));
  }
  const std::string bytes = f.Close();
  ASSERT_GT(bytes.size(), rf::kBlockHeaderSize);
  // A block's number is stored multiplied by 100000000, so block 1 reads 100000000 and block 2
  // reads 200000000.
  EXPECT_EQ(U32(bytes, rf::kBlockNumberOffset), 100000000u);
  EXPECT_EQ(U16(bytes, rf::kHeaderSizeOffset), 265u);
  // The stored size counts the 265 header bytes and the end byte too, so for a report of one block
  // it equals the file's size.
  EXPECT_EQ(U16(bytes, rf::kBlockSizeOffset), bytes.size());
  EXPECT_EQ(static_cast<unsigned char>(bytes.back()), rf::kEndByte);
  // Page header, then the page's own elements, then the item.
  EXPECT_EQ(bytes.substr(265, 6), std::string("\xE4T65\0\0", 6));

  const ReportDocument doc = kxhost::ParseReport(bytes);
  EXPECT_TRUE(doc.problems.empty());
  EXPECT_TRUE(doc.ended);
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_TRUE(doc.pages[0].complete);
  EXPECT_EQ(PageTags(doc.pages[0]), (std::vector<int>{rf::kPageNumberTag}));
  // Tag 50 is absent because its text was empty, so the later elements move up: index 1 is tag 8
  // and index 2 is tag 23.
  EXPECT_EQ(ItemTags(doc.pages[0]), (std::vector<int>{100, 8, 23}));
  EXPECT_EQ(doc.pages[0].items[0].elements[1].number, -3);
  EXPECT_EQ(doc.pages[0].items[0].elements[2].number, 7);
  EXPECT_EQ(doc.pages[0].elements[0].number, 12);
}

TEST(ReportStream, AnAppendWithoutRoomForItsReserveStartsTheNextBlock) {
  ReportFile f;
  // Leaves 100 bytes free beyond the margin. The next append needs 10 + 100 = 110 with its
  // reserve, so it moves to a new block although its own 10 bytes would fit.
  const std::string big(rf::kBlockDataCapacity - rf::kAppendMargin - 100, 'x');
  ASSERT_TRUE(f.stream.Append(big.data(), big.size(), 0));
  EXPECT_EQ(f.stream.BlocksWritten(), 0);
  // 10 bytes fit, but not with a reserve of 100.
  ASSERT_TRUE(f.stream.Append("0123456789", 10, 100));
  EXPECT_EQ(f.stream.BlocksWritten(), 1);
  // Too large for any block: refused, nothing written.
  const std::string huge(rf::kBlockDataCapacity, 'y');
  // A size equal to the block's whole data capacity is already refused.
  EXPECT_FALSE(f.stream.Append(huge.data(), huge.size(), 0));
  const std::string bytes = f.Close();
  // Two headers, the two accepted appends and one end byte. Blocks are not padded, the first one
  // has no end byte, and the refused append left no trace.
  EXPECT_EQ(bytes.size(), 265 + big.size() + 265 + 10 + 1);
  EXPECT_EQ(U32(bytes, 265 + big.size()), 200000000u);  // the second block's number
}

TEST(ReportStream, MoreThanTenBlocksKeepsTheFirstTenAndDropsTheRest) {
  ReportFile f;
  // A block's size is a 16-bit field, so ten blocks hold at most 655,350 bytes, while 200 pages of
  // 6000 characters need more than 1,200,000. The report is certain to fill up.
  const std::string text(6000, 'a');
  int written = 0;
  for (int i = 0; i < 200; ++i) {
    rf::ReportPage page("T73");
    page.AddItem(rf::kReturnItemId, rf::kReturnItemIndex)->AddText(4, text);
    // WriteTo reports false once the page no longer fits, so `written` counts the pages that went
    // in whole.
    if (page.WriteTo(f.stream)) ++written;
  }
  EXPECT_TRUE(f.stream.Full());
  EXPECT_EQ(f.stream.BlocksWritten(), rf::kMaxBlocks);
  EXPECT_LT(written, 200);
  const std::string bytes = f.Close();
  // A full report gets no end byte, which is how the reader can tell it from a finished one.
  EXPECT_NE(static_cast<unsigned char>(bytes.back()), rf::kEndByte);

  const ReportDocument doc = kxhost::ParseReport(bytes);
  EXPECT_EQ(doc.blocks, rf::kMaxBlocks);
  EXPECT_FALSE(doc.ended);
  // The reader may also find a page that was begun and then cut off, so it can see more pages than
  // were written whole.
  EXPECT_GE(static_cast<int>(doc.pages.size()), written);
  ASSERT_FALSE(doc.problems.empty());
  EXPECT_NE(doc.problems.back().find("10 blocks"), std::string::npos) << doc.problems.back();
}

// ---- Damaged report files ------------------------------------------------------------------------

// A block as the stream writes it, holding `data`, numbered `number`.
std::string Block(int number, const std::string& data) {
  // Builds the header by hand, independently of the stream, so that tests can damage it. No end
  // byte is added: a caller who wants a finished report appends \xE2 to the data.
  std::string b(265, '\0');
  kx::records::PutU32(reinterpret_cast<unsigned char*>(b.data()), static_cast<uint32_t>(number) * 100000000u);
  // The header size, low byte first: 265 becomes 9 and 1.
  b[72] = static_cast<char>(265 & 0xff);
  b[73] = static_cast<char>(265 >> 8);
  // The size includes the header. It is stored in two bytes, so header and data together must stay
  // below 65536.
  const std::size_t size = 265 + data.size();
  b[96] = static_cast<char>(size & 0xff);
  b[97] = static_cast<char>(size >> 8);
  return b + data;
}

// A page with one text in its item, with or without its end mark.
std::string Page(const char* form, const std::string& text, bool ended = true) {
  // The page header takes 6 bytes with a three-letter form. With the item's opening, text header,
  // terminator and both end marks, a page is 17 bytes plus its text, so Page("T65", "x") is 18
  // long.
  std::string p = std::string("\xE4") + form + std::string("\0\0", 2);
  // Opens an item: E8 03 is 1000, low byte first, the id that ItemTags looks for.
  p += std::string("\x0E\xE8\x03\0\0", 5);
  // One text element with tag 20 (0x14), closed by a zero byte.
  p += std::string("\x04\x14\0", 3) + text + std::string(1, '\0');
  p += "\x0F";
  // Leaving this mark out spoils the page alone; the item inside it is still closed properly.
  if (ended) p += "\xEF";
  return p;
}

TEST(ReportViewer, DamagedFilesAreReadAsFarAsTheyGoAndSayWhatIsWrong) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t pages;
    const char* problem;
  };
  std::string damaged = Block(1, Page("T65", "first")) + Block(2, Page("T66", "second") + "\xE2");
  // The low byte 9 becomes 7, so the header size reads 7 + 256 = 263 instead of 265. The offset
  // skips the first block, 265 bytes plus its 22-byte page.
  damaged[265 + Page("T65", "first").size() + 72] = 7;  // the second block's header size
  std::string eleven;
  for (int i = 1; i <= 11; ++i) eleven += Block(i, Page("T73", "line " + std::to_string(i)));
  // The expected page count includes pages that were begun but not finished. In the case cut
  // inside its second page, 265 + 18 bytes keep the first page whole and 12 more reach just into
  // the second page's text element, so two pages are found.
  const std::vector<Case> cases = {
      {"damaged block", damaged, 1, "Block 2"},
      {"page without its end mark", Block(1, Page("T67", "a", false) + Page("T71", "b") + "\xE2"), 2,
       "Page 1 (T67) has no end mark"},
      {"last page cut", Block(1, Page("T67", "a", false)), 1, "Page 1 (T67) has no end mark"},
      {"more than 10 blocks", eleven, 10, "more than 10 blocks"},
      {"text without its end", Block(1, std::string("\xE4T68\0\0\x0E\xE8\x03\0\0\x04\x04\0abc", 15)), 1,
       "has no end"},
      {"unknown element type", Block(1, std::string("\xE4T68\0\0\x09\x04\0", 9) + "\xEF\xE2"), 1,
       "no element type"},
      {"a short file", std::string(100, '\0'), 0, "cut short"},
      {"block cut inside its second page", Block(1, Page("T65", "x") + Page("T66", "y")).substr(0, 265 + 18 + 12), 2,
       "Page 2 (T66) has no end mark"},
      {"wrong block number", Block(1, Page("T65", "x")) + Block(5, Page("T65", "y")), 1, "numbered 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReportDocument doc = kxhost::ParseReport(c.bytes);
    EXPECT_EQ(doc.pages.size(), c.pages);
    ASSERT_FALSE(doc.problems.empty());
    bool named = false;
    // One kind of damage may lead to several messages, so the expected one may stand anywhere in
    // the list.
    for (const auto& p : doc.problems) named = named || p.find(c.problem) != std::string::npos;
    EXPECT_TRUE(named) << doc.problems.front();
    // Every layout still shows what was read, and names the problem.
    const std::string text = kxhost::RenderReportText(doc);
    EXPECT_NE(text.find("Note: "), std::string::npos);
    EXPECT_NE(kxhost::RenderReportHtml(doc, "r").find("class=\"note\""), std::string::npos);
  }
  // The page after the one without its end mark is whole.
  const ReportDocument doc = kxhost::ParseReport(cases[1].bytes);
  // Index 1 is the case "page without its end mark", so that entry must stay second in the table.
  EXPECT_FALSE(doc.pages[0].complete);
  EXPECT_TRUE(doc.pages[1].complete);
  EXPECT_EQ(ItemTexts(doc.pages[1], 20), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(doc.ended);
}

TEST(ReportViewer, TextAndHtmlLabelEveryTagAndEscape) {
  // The text holds `<`, `>` and `&`. The plain layout must show them unchanged, while the HTML
  // layout must escape them.
  ReportDocument doc = kxhost::ParseReport(Block(1, Page("T65", "<R&D>") + "\xE2"));
  ASSERT_TRUE(doc.problems.empty());
  const std::string text = kxhost::RenderReportText(doc);
  EXPECT_NE(text.find("Transmission summary (T65)"), std::string::npos) << text;
  EXPECT_NE(text.find("Reference  <R&D>"), std::string::npos) << text;
  const std::string html = kxhost::RenderReportHtml(doc, "Report");
  EXPECT_NE(html.find("&lt;R&amp;D&gt;"), std::string::npos);
  EXPECT_EQ(html.find("<R&D>"), std::string::npos);
}

// A result file's acknowledgement as its reader fills it: the service beside the sender's number, the
// reference's first characters in the transmission field, and the return's name in two fields.
ReportPageView Acknowledgement(const std::string& reference, const std::string& given, const std::string& family) {
  // Builds the viewer's page directly, without a report file, so the layouts can be tested apart
  // from the parser.
  ReportPageView page;
  page.form = "T72";
  page.complete = true;
  const auto text = [](int tag, const std::string& value) {
    ReportElement e;
    e.type = rf::kText;
    e.tag = tag;
    e.text = value;
    return e;
  };
  ReportItemView item;
  item.id = rf::kReturnItemId;
  // Tests address these elements by position: index 4 is the transmission field and index 7 the
  // given name. A new element belongs at the end, or those indexes must change too.
  item.elements = {text(100, "Canada Revenue Agency"), text(50, "K1234"), text(51, "CRA web service"),
                   text(2, "K1234"), text(5, reference.substr(0, 8)), text(8, "1"), text(20, reference),
                   text(21, given), text(22, family), text(60, "Accepted")};
  page.items.push_back(item);
  ReportElement number;
  number.type = rf::kNumber;
  number.tag = rf::kPageNumberTag;
  number.number = 3;
  page.elements.push_back(number);
  return page;
}

TEST(ReportViewer, AResultFilePageSaysEachThingOnceAndLabelsWhatIsCut) {
  ReportDocument doc;
  doc.pages.push_back(Acknowledgement("SBX0000003", "Lucie", "Bergeron"));
  const std::string text = kxhost::RenderReportText(doc);
  // Tags 21 and 22 are joined on a single Name line. Values start two blanks after the longest
  // label, here one of 30 characters, hence column 32.
  EXPECT_NE(text.find("Name                            Lucie Bergeron\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("continued"), std::string::npos) << text;
  EXPECT_NE(text.find("Service                         CRA web service"), std::string::npos) << text;
  // The first and the last occurrence coincide, so the sender is not repeated although tags 50 and
  // 2 carry the same number.
  EXPECT_EQ(text.find("Sender"), text.rfind("Sender")) << text;
  EXPECT_NE(text.find("Reference (first 8 characters)  SBX00000\n"), std::string::npos) << text;
  // A transmission number of its own (not the start of the reference) keeps its label; a family name
  // alone keeps its own line.
  doc.pages[0].items[0].elements[4].text = "4711";
  // Removes tag 21, the given name. The longest label is now "Name (continued)" with 16
  // characters, so the values below start at column 18.
  doc.pages[0].items[0].elements.erase(doc.pages[0].items[0].elements.begin() + 7);
  const std::string other = kxhost::RenderReportText(doc);
  EXPECT_NE(other.find("Transmission      4711\n"), std::string::npos) << other;
  EXPECT_NE(other.find("Name (continued)  Bergeron"), std::string::npos) << other;
}

TEST(ReportViewer, ThePdfPutsSeveralAcknowledgementsOnASheet) {
  // The number of sheets of a PDF: its page objects.
  const auto sheets = [](const std::string& pdf) {
    std::size_t count = 0;
    // The search text also matches the start of "/Type /Pages", the node that groups the sheets.
    // Comparing 12 characters leaves those matches out of the count.
    for (std::size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1))
      count += pdf.compare(at, 12, "/Type /Pages") != 0;
    return count;
  };
  kxtest::TempFolder dir;
  // Pairs of document count and the highest number of sheets allowed. Twelve documents may take
  // two to four sheets; one or three must fit on a single sheet.
  for (const auto& [documents, expected] : {std::pair<int, std::size_t>{1, 1}, {3, 1}, {12, 4}}) {
    ReportDocument doc;
    for (int i = 0; i < documents; ++i) doc.pages.push_back(Acknowledgement("SBX000000" + std::to_string(i), "Marie", "Roy"));
    const std::string path = dir.File("r" + std::to_string(documents) + ".pdf");
    std::string error;
    ASSERT_TRUE(kxhost::RenderReportPdf(doc, "Transmission report", path, &error)) << error;
    const std::string pdf = ReadAll(path);
    ASSERT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
    // Each acknowledgement is about 13 lines: several to an A4 sheet, none cut in two.
    EXPECT_LE(sheets(pdf), expected) << documents << " documents";
    EXPECT_GE(sheets(pdf), documents == 12 ? 2u : 1u) << documents << " documents";
  }
}

// ---- Each reader's pages ----------------------------------------------------------------------------

// Writes the pages of one document held in memory and reads them back.
// `reader` (attached here with `kind`) when the document's kind is known by its file's name only.
ReportDocument PagesOf(const std::string& text, std::unique_ptr<kx::CEfileRdr> reader = nullptr, int kind = 0) {
  // Takes one document through reader, report stream and viewer in turn, so the tests below
  // compare what a user would see rather than raw bytes.
  ReportFile f;
  kx::CMemFileRdr source;
  source.Attach(text.data(), static_cast<int>(text.size()), "doc.txt");
  int err = 0;
  if (reader)
    EXPECT_TRUE(reader->Attach(&source, kind, false));
  else
    reader.reset(kx::CreateReader(&source, false, &err));
  EXPECT_TRUE(reader) << err;
  // This function returns a value, so a fatal assertion cannot be used here. The explicit return
  // keeps a missing reader from being dereferenced.
  if (!reader) return {};
  EXPECT_TRUE(kx::WriteDocumentReport(&f.stream, reader.get(), nullptr, 7, &err)) << err;
  const ReportDocument doc = kxhost::ParseReport(f.Close());
  // Checked here for each document, so the tests that call this need not look at the problems
  // themselves.
  EXPECT_TRUE(doc.problems.empty());
  return doc;
}

class ReaderPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kx::platform::SetClock([] { return std::time_t{1709647629}; });  // 2024-03-05
    // With the clock fixed, the zone must be fixed too, or the date printed on the pages could
    // depend on the machine. tzset makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override { kx::platform::SetClock(nullptr); }
};

TEST_F(ReaderPagesTest, NewsBulletinOfThreeLines) {
  std::string first(100, ' ');
  // Each replacement is exactly as long as the span it covers, so the record stays 100 characters
  // long and later fields keep their places.
  first.replace(0, 6, "010401");
  first.replace(48, 4, "NEWS");
  first.replace(71, 14, "20240105081500");
  // Both kinds of line end are used, and each line must come back as a text of its own without
  // them.
  const std::string doc = inbox::LengthRecord(104, first) + "Systems down Sunday.\r\nSecond line\nThird\n";
  const ReportDocument r = PagesOf(doc);
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(r.pages[0].form, "T73");
  EXPECT_EQ(ItemTags(r.pages[0]), (std::vector<int>{1, 2, 3, 4, 4, 4}));
  EXPECT_EQ(ItemTexts(r.pages[0], 4)[2], "Third");
  // The news reader adds the page number first.
  EXPECT_EQ(PageTags(r.pages[0]), (std::vector<int>{10000, 101}));
  // This is the date of the fixed clock, written day first, and not the bulletin's own date of 5
  // January.
  EXPECT_EQ(r.pages[0].elements[1].text, "05-03-2024");
}

TEST_F(ReaderPagesTest, FixedRecordAcknowledgementSplitsAcceptedAndRejected) {
  std::string ack = inbox::EfileAck({{42, true}, {43, false}, {44, true}}, 3);
  ack.replace(4 + 63, 8, "00020001");  // accepted and rejected counts of the header record
  // The reader and the kind are passed in, so CreateReader is not asked to recognise this document
  // from its content.
  const ReportDocument r = PagesOf(ack, std::make_unique<kx::CAckRdr>(), kx::kDocEfileAck);
  ASSERT_EQ(r.pages.size(), 2u);
  EXPECT_EQ(r.pages[0].form, "T62");
  EXPECT_EQ(r.pages[1].form, "T63");
  // Returns 42 and 44 were accepted and share the first page; 43 was rejected and stands alone on
  // the second.
  EXPECT_EQ(ItemTexts(r.pages[0], 20).size(), 2u);
  EXPECT_EQ(ItemTexts(r.pages[1], 20).size(), 1u);
  EXPECT_EQ(ItemTexts(r.pages[1], 41), (std::vector<std::string>{"000123"}));
  // The others add the date first.
  EXPECT_EQ(PageTags(r.pages[1]), (std::vector<int>{101, 10000}));
}

TEST_F(ReaderPagesTest, FinalAcknowledgementPutsTheRejectedReturnOnItsOwnPage) {
  const ReportDocument r =
      PagesOf(inbox::Edi151({{101, true}, {102, false}, {103, true}}));
  ASSERT_EQ(r.pages.size(), 2u);
  EXPECT_EQ(r.pages[0].form, "T67");
  EXPECT_EQ(r.pages[1].form, "T71");
  // The accepted returns keep their order although the rejected one stood between them in the
  // document.
  EXPECT_EQ(ItemTexts(r.pages[0], 20), (std::vector<std::string>{inbox::Reference(101), inbox::Reference(103)}));
  EXPECT_EQ(ItemTexts(r.pages[1], 20), (std::vector<std::string>{inbox::Reference(102)}));
  const auto details = ItemTexts(r.pages[1], 61);
  ASSERT_EQ(details.size(), 1u);
  // rfind from position 0 is a "starts with" test: the detail begins with the code and a blank,
  // whatever message follows.
  EXPECT_EQ(details[0].rfind("E123 ", 0), 0u) << details[0];
  EXPECT_EQ(ItemTexts(r.pages[1], 60), (std::vector<std::string>{"Rejected"}));
  // The rejected page always carries the confirmation; the accepted one only for family 1.
  EXPECT_EQ(ItemTexts(r.pages[1], 6).size(), 1u);
}

TEST_F(ReaderPagesTest, ResultFileOfAFederalReturn) {
  const ReportDocument r = PagesOf(inbox::ResultFile(42, false, 31));
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(r.pages[0].form, "T72");
  EXPECT_EQ(ItemTags(r.pages[0]), (std::vector<int>{100, 51, 3, 4, 5, 8, 20, 60, 61}));
  EXPECT_EQ(ItemTexts(r.pages[0], 20), (std::vector<std::string>{"REF42"}));
  EXPECT_EQ(ItemTexts(r.pages[0], 60), (std::vector<std::string>{"Rejected"}));
  // The blank after the code is written even though no message follows it.
  EXPECT_EQ(ItemTexts(r.pages[0], 61), (std::vector<std::string>{"E100 "}));
}

// ---- The list over an archive --------------------------------------------------------------------------

class TransmissionListTest : public ReaderPagesTest {
 protected:
  void SetUp() override {
    ReaderPagesTest::SetUp();
    ASSERT_TRUE(list.Open(dir.File("KX1EA24"), dir.File("KX1EI24")));
  }
  // Stores a document with the header its reader extracts, then refreshes, since the list's rows
  // do not follow the archive until then.
  void Archive(const std::string& text) {
    kx::CMemFileRdr source;
    source.Attach(text.data(), static_cast<int>(text.size()), "doc.txt");
    int err = 0;
    std::unique_ptr<kx::CEfileRdr> reader(kx::CreateReader(&source, false, &err));
    ASSERT_TRUE(reader);
    kx::TransmissionHeader h;
    reader->ReadHeader(&h);
    int id = 0;
    ASSERT_TRUE(list.Archive().AddDocument(&source, &h, &id, &err)) << err;
    list.Refresh();
  }
  // `rows` are positions in the list, where 0 is the newest document, not archive ids. `reported`
  // receives the number of documents reported, and clearMarkers = false makes the report a
  // preview.
  ReportDocument Report(const std::vector<int>& rows, int* reported, bool clearMarkers = true) {
    const std::string path = dir.File("report");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    // The report is written to a descriptor that stays the caller's to close, and the file is then
    // read back by its path.
    EXPECT_TRUE(list.GenerateReport(rows, fd, reported, clearMarkers));
    ::close(fd);
    return kxhost::ParseReport(ReadAll(path));
  }
  // Declared before the list so that it is destroyed after it: the list goes first, while the
  // folder with its files still exists.
  kxtest::TempFolder dir;
  kx::TransmissionList list;
};

TEST_F(TransmissionListTest, NewestFirstAndAReportTakesTheNewMarkerAway) {
  Archive(inbox::ResultFile(11, true, 11));
  Archive(inbox::ResultFile(21, true, 21));
  Archive(inbox::ResultFile(31, false, 31));
  ASSERT_EQ(list.RowCount(), 3);
  EXPECT_EQ(list.Cell(0, 0), "New 31");
  EXPECT_EQ(list.Cell(0, 5), "3");
  EXPECT_EQ(list.Cell(2, 0), "New 11");
  // Not the fixed clock's date, which is 5 March.
  EXPECT_EQ(list.Cell(0, 1), " 1Mar24");
  EXPECT_EQ(list.Cell(0, 2), "Acknowledgement");
  EXPECT_EQ(list.Cell(0, 3), "Canada Revenue Agency");
  EXPECT_EQ(list.Cell(0, 4), "Error - not accepted");  // status 60: nothing accepted
  EXPECT_EQ(list.Cell(2, 6), "0");  // the first document starts the data file

  int reported = 0;
  const ReportDocument doc = Report({0}, &reported);
  EXPECT_EQ(reported, 1);
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_EQ(ItemTexts(doc.pages[0], 20), (std::vector<std::string>{"REF31"}));
  EXPECT_EQ(doc.pages[0].elements[0].number, 3);  // the index id as the page number
  // The marker goes at the next refresh, on that line only.
  EXPECT_EQ(list.Cell(0, 0), "New 31");
  list.Refresh();
  EXPECT_EQ(list.Cell(0, 0), "    31");
  EXPECT_EQ(list.Cell(1, 0), "New 21");
}

// With a data folder open the markers of a report are written in one unit of the host: one commit
// for the report, however many documents it has.
class TransmissionListInFolderTest : public TransmissionListTest {
 protected:
  void SetUp() override {
    TransmissionListTest::SetUp();
    // The archive itself stays in the temporary folder; the data folder adds the host database in
    // which the commits are counted.
    std::string error;
    ASSERT_TRUE(kxhost::InitDataFolder(dir.File("data/"), kxhost::SetupValues(), &error)) << error;
  }
  void TearDown() override {
    kxhost::CloseDataFolder();
    TransmissionListTest::TearDown();
  }
};

TEST_F(TransmissionListInFolderTest, AReportOfSeveralDocumentsIsOneCommit) {
  for (int n : {11, 21, 31, 41}) Archive(inbox::ResultFile(n, true, n));
  sqlite3* db = kxhost::CurrentDatabase();
  int commits = 0;
  // Installed after the documents were archived, so that only the report's commits are counted.
  // The comma expression raises the counter and yields 0, which lets the commit go on; a nonzero
  // result would turn it into a rollback.
  sqlite3_commit_hook(db, [](void* count) { return ++*static_cast<int*>(count), 0; }, &commits);
  int reported = 0;
  const ReportDocument doc = Report({0, 1, 3}, &reported);
  // The hook holds a pointer to a local variable, so it must be removed before the test returns.
  sqlite3_commit_hook(db, nullptr, nullptr);
  EXPECT_EQ(reported, 3);
  EXPECT_EQ(doc.pages.size(), 3u);
  EXPECT_EQ(commits, 1);
  list.Refresh();
  EXPECT_EQ(list.Cell(0, 0), "    41");
  EXPECT_EQ(list.Cell(1, 0), "    31");
  // Row 2 was left out of the report and keeps its marker, so the single commit did not clear more
  // than was asked for.
  EXPECT_EQ(list.Cell(2, 0), "New 21");
  EXPECT_EQ(list.Cell(3, 0), "    11");
}

TEST_F(TransmissionListTest, APreviewShowsThePagesAndLeavesTheMarker) {
  Archive(inbox::ResultFile(11, true, 11));
  Archive(inbox::ResultFile(21, true, 21));
  int shown = 0;
  // The older document is previewed. It counts as shown, yet both rows still say New after the
  // refresh.
  const ReportDocument doc = Report({1}, &shown, false);
  EXPECT_EQ(shown, 1);
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_EQ(ItemTexts(doc.pages[0], 20), (std::vector<std::string>{"REF11"}));
  list.Refresh();
  EXPECT_EQ(list.Cell(0, 0), "New 21");
  EXPECT_EQ(list.Cell(1, 0), "New 11");
}

TEST_F(TransmissionListTest, ThirdClickOnTheOffsetHeadingCopiesTheSelectedDocumentsOut) {
  Archive(inbox::ResultFile(11, true, 11));
  Archive(inbox::ResultFile(21, true, 21));
  using Action = kx::TransmissionList::HeaderAction;
  const std::string out = dir.File("out/");
  ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
  // The clicks run 6, 6, 2, 6: the one on column 2 neither counts nor resets, so the fourth call
  // is the third click on column 6.
  EXPECT_EQ(list.HeaderClick(6, {0, 1}, out), Action::Beep);
  EXPECT_EQ(list.HeaderClick(6, {0, 1}, out), Action::Beep);
  EXPECT_EQ(list.HeaderClick(2, {0, 1}, out), Action::Beep);  // only a beep: the count goes on
  EXPECT_EQ(list.HeaderClick(6, {0, 1}, out), Action::Extracted);
  // The files are numbered in the order of the selected rows, so the newest document becomes
  // temp001.
  EXPECT_EQ(ReadAll(out + "temp001"), inbox::ResultFile(21, true, 21));
  EXPECT_EQ(ReadAll(out + "temp002"), inbox::ResultFile(11, true, 11));
  // A click on another column starts the count again.
  EXPECT_EQ(list.HeaderClick(0, {0}, out), Action::Refreshed);
  EXPECT_EQ(list.HeaderClick(6, {0}, out), Action::Beep);
}

TEST_F(TransmissionListTest, TransmissionSummaryReportsTheReturnsOfTheArchived813) {
  // The 813 that was sent: its returns' identities are what the summary's page lists.
  const int32_t number = inbox::kTransmission;
  // A complete interchange is built by hand. The number in GS must come back in GE, and it is also
  // the number the summary refers to.
  std::string sent = inbox::Isa() + "\r\nGS*FR*KELVO*CCRAADRC000001*20240105*1200*" + std::to_string(number) +
                     "*X*004010~\r\n";
  // Two transaction sets, matching the 2 in GE. Each SE gives 5 segments: ST, BTI, TRN, N1 and SE
  // itself.
  for (int i = 1; i <= 2; ++i)
    sent += "ST*813*" + std::to_string(i) + "~\r\nBTI*T6*813*47*T1*20240105*KELVO*24*SEC813~\r\nTRN*1*" +
            inbox::Reference(100 + i) + "~\r\nN1*CQ*NAME" + std::to_string(i) + "~\r\nSE*5*" + std::to_string(i) + "~\r\n";
  sent += "GE*2*" + std::to_string(number) + "~\r\nIEA*1*000000001~\r\n";
  Archive(sent);
  // The summary line is given just the transmission number and the count 2. The returns themselves
  // have to come from the archived 813 with the same number.
  Archive(inbox::SummaryLine(number, 2));
  ASSERT_EQ(list.RowCount(), 2);
  EXPECT_EQ(list.Cell(1, 0).rfind("    ", 0), 0u) << "an 813 gets no marker: " << list.Cell(1, 0);
  int reported = 0;
  const ReportDocument doc = Report({0}, &reported);
  EXPECT_EQ(reported, 1);
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_EQ(doc.pages[0].form, "T65");
  const auto tags = ItemTags(doc.pages[0]);
  // The summary names no receiver, so tag 50 (an empty text) is not written.
  ASSERT_GE(tags.size(), 6u);
  EXPECT_EQ(std::vector<int>(tags.begin(), tags.begin() + 6), (std::vector<int>{100, 51, 3, 4, 5, 8}));
  EXPECT_EQ(ItemTexts(doc.pages[0], 5), (std::vector<std::string>{std::to_string(number)}));
  // These references stand in the 813, not in the summary line, so finding them shows that the two
  // documents were matched.
  EXPECT_EQ(ItemTexts(doc.pages[0], 20), (std::vector<std::string>{inbox::Reference(101), inbox::Reference(102)}));
  EXPECT_EQ(PageTags(doc.pages[0]), (std::vector<int>{10000, 101}));
}

TEST_F(TransmissionListTest, DocumentsWhosePagesDoNotFitTheReportKeepTheirMarker) {
  Archive(inbox::ResultFile(11, true, 11));
  // A bulletin whose one page needs more than the report's 10 blocks.
  std::string first(100, ' ');
  first.replace(0, 6, "010401");
  first.replace(48, 4, "NEWS");
  std::string news = inbox::LengthRecord(104, first);
  // 3000 lines of 250 characters make 750,000 bytes, more than the 655,350 that ten blocks with
  // 16-bit sizes can hold.
  for (int i = 0; i < 3000; ++i) news += std::string(250, 'n') + "\n";
  Archive(news);
  int reported = 0;
  const ReportDocument doc = Report({0, 1}, &reported);
  // The bulletin is the newer document and comes first, so it uses up the report. The small result
  // file then finds no room either, and neither document counts as reported.
  EXPECT_EQ(reported, 0);
  EXPECT_EQ(doc.blocks, rf::kMaxBlocks);
  EXPECT_FALSE(doc.ended);
  list.Refresh();
  // A document whose pages were cut off has not been delivered, so its marker must survive the
  // refresh.
  EXPECT_EQ(list.Cell(0, 0).rfind("New", 0), 0u);
  EXPECT_EQ(list.Cell(1, 0), "New 11");
}

TEST(ReportFile, NameTakesTheUserCodeWithoutTrailingBlanks) {
  // Five bytes copy the two letters, both blanks and the terminating zero. The blanks must not
  // appear in the file name.
  std::memcpy(kx::Context().userCode, "AB  ", 5);
  EXPECT_EQ(kx::ReportFileName(), "KX#EAB");
  // The context is shared by the whole process, so the code is cleared to keep later tests from
  // seeing it.
  std::memset(kx::Context().userCode, 0, sizeof kx::Context().userCode);
}

}  // namespace

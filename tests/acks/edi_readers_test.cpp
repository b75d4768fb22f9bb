// The EDI and fixed-record readers on interchange and acknowledgement texts written the way the
// authorities write them: header fields, records walked and parsed, line-end styles, limits.
#include "acks/edi_readers.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "acks/ack_rdr.h"
#include "acks/readers.h"
#include "acks/result_records.h"
#include "frame/module_context.h"

namespace {

using kx::ReturnResult;
using kx::TransmissionHeader;

// An ISA segment with its fixed widths: element separator at 3, terminator at 105.
std::string Isa(const std::string& date, const std::string& time, char test, char term = '~') {
  // The fixed offsets hold only when `date` has six characters and `time` four: 70 characters come
  // before the date, the test letter lands at 102, the component separator at 104 and `term` at
  // 105.
  std::string s = "ISA*00*          *00*          *ZZ*KELVOSENDER    *ZZ*CRARECEIVER    *" + date + "*" + time +
                  "*U*00401*000000001*0*" + std::string(1, test) + "*:" + std::string(1, term);
  // A date or time of the wrong length would move the terminator away from 105, so the sum is
  // checked here, before a reader test fails for a less obvious reason.
  EXPECT_EQ(s.size(), 106u);
  return s;
}

// Builds an expected time from a local clock reading, since the header times are compared as local
// times. tm counts years from 1900 and months from 0. tm_isdst = 0 declares standard time, so a
// date under daylight saving would come out shifted; the tests use dates in January and December.
int32_t Local(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = 0;
  return static_cast<int32_t>(std::mktime(&tm));
}

// Joins segments (without terminators) with "~" and the given line end.
std::string Interchange(const std::string& isa, const std::vector<std::string>& segments, const std::string& eol) {
  // The ISA already ends with its own terminator, so it gets just the line end. The other segments
  // get a fixed "~", so an ISA made with another `term` would not match them.
  std::string text = isa + eol;
  for (const auto& s : segments) text += s + "~" + eol;
  return text;
}

// A reader attached to a memory copy of `text`.
template <class Reader>
struct Attached {
  // `text` is declared before `source` and `reader`, so it is built before them and destroyed
  // after them. That order matters because the source is handed a pointer into it. Copying this
  // struct would leave the copy's source attached to the first object's text.
  explicit Attached(std::string content, int kind) : text(std::move(content)) {
    source.Attach(text.data(), static_cast<int>(text.size()), "test.edi");
    EXPECT_TRUE(reader.Attach(&source, kind, false));
  }
  // Every record, parsed against the reader's header.
  std::vector<ReturnResult> Records() {
    // Call ReadHeader first: the reader learns its delimiters there, and ParseRecord is given the
    // header it filled. A text with no first record gives an empty vector.
    std::vector<ReturnResult> out;
    if (!reader.FindFirstRecord()) return out;
    std::vector<char> raw(kx::kMaxRawRecord);
    unsigned length = 0;
    int err = 0;
    while (reader.ReadNextRecord(raw.data(), kx::kMaxRawRecord, &length, &err)) {
      ReturnResult r;
      EXPECT_LE(length, static_cast<unsigned>(kx::kMaxRawRecord));
      // The length is kept before parsing, so a record that ParseRecord refuses still has an entry
      // here but none in the result. The two lists share indexes only while every record parses. A
      // second call to Records appends to the same list.
      lengths.push_back(length);
      if (reader.ParseRecord(&r, raw.data(), length, &header)) out.push_back(r);
    }
    return out;
  }
  std::string text;
  kx::CMemFileRdr source;
  Reader reader;
  TransmissionHeader header;
  std::vector<unsigned> lengths;
};

// One 151 set answering one return. `bta` is the outcome (AT or RJ), the client number is the tail
// of `reference`, and the control number is written in ST, REF*43 and SE alike, so the set numbers
// parsed from it agree.
std::vector<std::string> Set151(int control, const std::string& bta, const std::string& reference,
                                const std::vector<std::string>& extra = {}) {
  std::vector<std::string> s = {"ST*151*" + std::to_string(control), "BTA*" + bta + "*20240105",
                                "TRN*1*" + reference, "IN2*05*TREMBLAY", "IN2*02*JEAN", "REF*43*" + std::to_string(control)};
  s.insert(s.end(), extra.begin(), extra.end());
  // The segment count includes the SE itself, hence the + 1: six segments without extras give
  // SE*7, and 23 PBI segments give SE*30.
  s.push_back("SE*" + std::to_string(s.size() + 1) + "*" + std::to_string(control));
  return s;
}

// Three sets, accepted, rejected, accepted, with `pbi` going to the rejected one alone. `gsSender`
// is a parameter because the return family is derived from it.
std::string Edi151(const std::string& gsSender, const std::string& eol, const std::vector<std::string>& pbi = {}) {
  std::vector<std::string> seg = {"GS*AG*" + gsSender + "*KELVO*20240105*1200*00000017*X*004010",
                                  "BTI*13*151*ZZ*CRA*20240105*1200*ZZ*SEC123*ZZ*X*ZZ*CONF1234567XYZ"};
  auto add = [&](const std::vector<std::string>& set) { seg.insert(seg.end(), set.begin(), set.end()); };
  add(Set151(1, "AT", "0000000000000000000000000123"));
  add(Set151(2, "RJ", "0000000000000000000000000456", pbi));
  add(Set151(3, "AT", "0000000000000000000000000789"));
  // This is the one place in the text that holds 240100042, so the header's transmission number
  // has to be found here, behind the last set's SE. The group control 17 is a different number.
  seg.push_back("REF*X7*240100042");
  seg.push_back("GE*3*17");
  seg.push_back("IEA*1*000000001");
  return Interchange(Isa("240105", "1234", 'T'), seg, eol);
}

TEST(EdiReaders, Edi151HeaderCountsAndFamiliesAcrossLineEnds) {
  // The empty line end leaves "~" as the sole boundary between segments, so a reader that leaned
  // on line breaks would fail the third pass.
  for (const std::string eol : {"\r\n", "\n", ""}) {
    SCOPED_TRACE(eol.empty() ? "no line ends" : eol == "\n" ? "LF" : "CR LF");
    Attached<kx::CEdi151Rdr> a(Edi151("GCRCCETT2XYZAB", eol), kx::kDocEdi151);
    ASSERT_TRUE(a.reader.ReadHeader(&a.header));
    const TransmissionHeader& h = a.header;
    EXPECT_EQ(h.DocumentKind(), kx::kDocEdi151);
    // The counts come from the BTA segments of the three sets: AT, RJ, AT gives 2 accepted and 1
    // rejected, known before a single record is walked.
    EXPECT_EQ(h.AcceptedCount(), 2);
    EXPECT_EQ(h.RejectedCount(), 1);
    EXPECT_EQ(h.ReturnFamily(), 3);
    EXPECT_EQ(h.TransmissionKind(), 0);
    EXPECT_EQ(h.SenderCode(), "GCRCCETT2XYZAB");
    EXPECT_EQ(h.ReceiverCode(), "KELVO");
    EXPECT_EQ(h.GroupControl(), "00000017");
    EXPECT_EQ(h.SecondaryId(), "SEC123");
    // The BTI carries CONF1234567XYZ, 14 characters; the header keeps the first 11.
    EXPECT_EQ(h.Confirmation(), "CONF1234567");
    EXPECT_EQ(h.TransmissionNumber(), 240100042);
    EXPECT_EQ(h.RecordCount(), 3);
    // The ISA sender keeps its padding to 15 characters, unlike the codes taken from the GS
    // segment.
    EXPECT_EQ(h.SenderId(), "KELVOSENDER    ");
    EXPECT_EQ(h.Bytes()[TransmissionHeader::kTestInterchangeFlag], 1);
    // The time is the ISA's 12:34, not the 12:00 written in GS and BTI.
    EXPECT_EQ(h.DocumentTime(), Local(2024, 1, 5, 12, 34));

    const auto records = a.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].SetNumber(), 2);
    EXPECT_EQ(records[1].SetNumber2(), 2);
    EXPECT_EQ(records[2].ClientNumber(), 789);
    // IN2*02 goes to Name1 and IN2*05 to Name2, although the set writes them in the opposite
    // order.
    EXPECT_EQ(records[0].Name1(), "JEAN");
    EXPECT_EQ(records[0].Name2(), "TREMBLAY");
  }
  // Other senders: Quebec, and any other (family 1, transmission kind 1).
  Attached<kx::CEdi151Rdr> quebec(Edi151("PROVMRQ", "\n"), kx::kDocEdi151);
  // The sender decides the family: PROVMRQ gives 2, and plain GCRCCETT gives 1, where the longer
  // GCRCCETT2XYZAB above gave 3.
  ASSERT_TRUE(quebec.reader.ReadHeader(&quebec.header));
  EXPECT_EQ(quebec.header.ReturnFamily(), 2);
  Attached<kx::CEdi151Rdr> other(Edi151("GCRCCETT", "\n"), kx::kDocEdi151);
  ASSERT_TRUE(other.reader.ReadHeader(&other.header));
  EXPECT_EQ(other.header.ReturnFamily(), 1);
  EXPECT_EQ(other.header.TransmissionKind(), 1);
}

TEST(EdiReaders, IsaDatesAndTestFlag) {
  struct Case {
    const char* date;
    const char* time;
    char test;
    int32_t expected;
  } cases[] = {{"991231", "2359", 'P', Local(1999, 12, 31, 23, 59)}, {"240105", "0000", 'T', Local(2024, 1, 5, 0, 0)}};
  // The two cases sit on either side of the century choice for two-digit years: 99 is read as 1999
  // and 24 as 2024. They also cover both values of the test letter.
  for (const Case& c : cases) {
    Attached<kx::CEdi813Rdr> a(Interchange(Isa(c.date, c.time, c.test), {"GS*FR*KELVO*EFILE*x*y*991234", "GE*0*1"}, "\r\n"),
                               kx::kDocEdi813);
    ASSERT_TRUE(a.reader.ReadHeader(&a.header));
    EXPECT_EQ(a.header.DocumentTime(), c.expected) << c.date;
    EXPECT_EQ(a.header.Bytes()[TransmissionHeader::kTestInterchangeFlag], c.test == 'T' ? 1 : 0);
    EXPECT_EQ(a.header.ReturnFamily(), 5);
    EXPECT_EQ(a.header.TransmissionNumber(), 991234);
  }
  // An interchange whose first segment cannot be split: only the kind.
  Attached<kx::CEdi813Rdr> broken("IS", kx::kDocEdi813);
  // A failed ReadHeader still leaves the document kind set, so a caller can tell what sort of
  // document it was; the transmission number stays 0.
  EXPECT_FALSE(broken.reader.ReadHeader(&broken.header));
  EXPECT_EQ(broken.header.DocumentKind(), kx::kDocEdi813);
  EXPECT_EQ(broken.header.TransmissionNumber(), 0);
}

TEST(EdiReaders, PbiErrorsStopAtTwentyEntries) {
  std::vector<std::string> pbi;
  // Codes run from E1001 to E1023. Twenty are kept, so index 19 holds E1020 and the last three are
  // dropped, while the walk still reaches the third set.
  for (int i = 1; i <= 23; ++i)
    pbi.push_back("PBI*E" + std::to_string(1000 + i) + "*Line one*" + "*Line three");
  Attached<kx::CEdi151Rdr> a(Edi151("GCRCCETT", "\n", pbi), kx::kDocEdi151);
  ASSERT_TRUE(a.reader.ReadHeader(&a.header));
  const auto records = a.Records();
  ASSERT_EQ(records.size(), 3u);
  const ReturnResult& r = records[1];
  EXPECT_EQ(r.ErrorCountField(), 20);
  EXPECT_EQ(r.ErrorCode(0), "E1001");
  EXPECT_EQ(r.ErrorCode(19), "E1020");
  // The text elements of one PBI are joined into a single message, each followed by a space, which
  // explains the trailing one.
  EXPECT_EQ(r.ErrorMessage(0), "Line one Line three ");
  EXPECT_EQ(records[0].ErrorCountField(), 0);
}

TEST(EdiReaders, Edi813RecordsAndSetsLongerThanTheBuffer) {
  std::vector<std::string> seg = {"GS*FR*KELVO*GCRCCETT2*20240105*1200*240100042*X*004010"};
  // Set 1: a person; set 2: far longer than 20,000 bytes; set 3: a corporation.
  seg.insert(seg.end(), {"ST*813*0001", "BTI*T6*47*KX*MRQ*20240105***SEC*REF000123", "TRN*1*ABCDEFGHIJKLMNOPQRSTUV000042",
                         "IN2*05*TREMBLAY", "IN2*02*JEAN", "TIA*484*1500", "TIA*485*-20", "REF*43*1", "SE*9*0001"});
  seg.push_back("ST*813*0002");
  // Each segment is 67 characters plus "~", so 400 of them make 27,200 bytes before line ends are
  // counted, well past the buffer.
  for (int i = 0; i < 400; ++i) seg.push_back("REF*ZZ*" + std::string(60, 'N'));
  seg.push_back("TRN*1*ZZZZZZZZZZZZZZZZZZZZZZ000099");  // dropped: the buffer is full by now
  seg.push_back("SE*403*0002");
  seg.insert(seg.end(), {"ST*813*0003", "TRN*1*0000000000000000000000000077", "TFS*T2", "N1*CQ*ACME INC",
                         "IN2*02*IGNORED", "SE*6*0003", "GE*3*240100042", "IEA*1*1"});
  Attached<kx::CEdi813Rdr> a(Interchange(Isa("240105", "1200", 'P'), seg, "\r\n"), kx::kDocEdi813);
  ASSERT_TRUE(a.reader.ReadHeader(&a.header));
  EXPECT_EQ(a.header.ReturnFamily(), 3);
  EXPECT_EQ(a.header.RecordCount(), 3);

  const auto records = a.Records();
  ASSERT_EQ(records.size(), 3u);
  const ReturnResult& person = records[0];
  EXPECT_EQ(person.ReturnType(), 2);
  // The reference is the TRN text, although the BTI of this set also carries REF000123. The client
  // number is taken from its tail: 000042 gives 42.
  EXPECT_EQ(person.Reference(), "ABCDEFGHIJKLMNOPQRSTUV000042");
  EXPECT_EQ(person.ClientNumber(), 42);
  EXPECT_EQ(person.Name1(), "JEAN");
  EXPECT_EQ(person.Name2(), "TREMBLAY");
  EXPECT_EQ(person.Amount1(), 1500);
  EXPECT_EQ(person.Amount2(), -20);
  EXPECT_EQ(person.SetNumber(), 1);
  EXPECT_EQ(person.SetNumber2(), 1);

  // The long set is cut to whole segments within the buffer, and the walk goes on after its SE.
  EXPECT_LE(a.lengths[1], static_cast<unsigned>(kx::kMaxRawRecord));
  // The lower bound shows that cutting to whole segments costs little: the record stays nearly
  // full instead of being dropped or cut far short.
  EXPECT_GT(a.lengths[1], 19000u);
  EXPECT_EQ(records[1].SetNumber2(), 2);
  // The TRN came after the cut, so no reference was parsed. The set number survives because ST is
  // at the front of the record.
  EXPECT_EQ(records[1].Reference(), "");

  const ReturnResult& corporation = records[2];
  // The N1*CQ name stands even though an IN2*02 follows it in the set.
  EXPECT_EQ(corporation.Name1(), "ACME INC");
  EXPECT_EQ(corporation.ClientNumber(), 77);

  // FindTransactionSet positions on a set by its control number.
  ASSERT_TRUE(a.reader.FindTransactionSet(3));
  std::vector<char> raw(kx::kMaxRawRecord);
  unsigned length = 0;
  int err = 0;
  ASSERT_TRUE(a.reader.ReadNextRecord(raw.data(), kx::kMaxRawRecord, &length, &err));
  // rfind with position 0 tests for a prefix: the record must begin exactly at the ST segment.
  EXPECT_EQ(std::string(raw.data(), length).rfind("ST*813*0003~", 0), 0u);
  EXPECT_FALSE(a.reader.FindTransactionSet(4));
}

TEST(EdiReaders, ReferenceNamesByFamily) {
  // The reader knows its delimiters from the interchange's ISA.
  auto parse = [](int family, const std::string& segment) {
    Attached<kx::CEdi813Rdr> a(Interchange(Isa("240105", "1200", 'P'), {"GS*FR*KELVO*EFILE*x*y*1", "GE*1*1"}, "\n"),
                               kx::kDocEdi813);
    // The attached interchange serves to teach the reader its delimiters. The record parsed below
    // is a separate string, and its family comes from `h`, not from this header, so each family
    // can be tried on the same segment.
    EXPECT_TRUE(a.reader.ReadHeader(&a.header));
    TransmissionHeader h;
    h.SetReturnFamily(family);
    ReturnResult r;
    const std::string raw = "ST*813*1~BTI*T6*47*KX*T1*x***AB12300042~" + segment + "~SE*3*1~";
    a.reader.ParseRecord(&r, raw.data(), static_cast<unsigned>(raw.size()), &h);
    return r;
  };
  // Family 1 uses fixed columns: the first 30 characters (8 letters and 22 blanks) are Name1,
  // padding included, and the rest is Name2.
  ReturnResult f1 = parse(1, "REF*ZZ**" + std::string("TREMBLAY") + std::string(22, ' ') + "JEAN");
  EXPECT_EQ(f1.Name1(), "TREMBLAY" + std::string(22, ' '));
  EXPECT_EQ(f1.Name2(), "JEAN");
  EXPECT_EQ(f1.Reference(), "AB12300042");
  // AB12300042 gives 42 and not 12300042, so the number is a fixed tail of the reference, not the
  // whole run of digits.
  EXPECT_EQ(f1.ClientNumber(), 42);
  EXPECT_EQ(f1.ReturnType(), 1);
  // Family 2 writes the first name first and is split at the blank, so JEAN TREMBLAY ends up with
  // TREMBLAY in Name1. A single word goes to Name2, as the next case checks.
  ReturnResult f2 = parse(2, "REF*ZZ**JEAN TREMBLAY");
  EXPECT_EQ(f2.Name1(), "TREMBLAY");
  EXPECT_EQ(f2.Name2(), "JEAN");
  EXPECT_EQ(parse(2, "REF*ZZ**TREMBLAY").Name2(), "TREMBLAY");
  EXPECT_EQ(parse(3, "REF*ZZ**X").Reference(), "");  // family 3 takes no BTI reference
}

TEST(EdiReaders, Edi997AcknowledgingA151) {
  const std::string text = Interchange(Isa("240105", "0800", 'P'),
                                       {"GS*FA*GCRCCETT2ABCDE*KELVO*20240105*0800*5*X*004010", "ST*997*0001",
                                        "AK1*AG*240100042", "AK2*151*0002", "AK3*TRN*3**8", "AK4*2**7*BAD", "AK5*R*5",
                                        "AK2*151*0003", "AK5*A", "AK9*P*2*2*1", "SE*10*0001", "GE*1*5", "IEA*1*1"},
                                       "\n");
  Attached<kx::CEdi997Rdr> a(text, kx::kDocEdi997For151);
  ASSERT_TRUE(a.reader.ReadHeader(&a.header));
  EXPECT_EQ(a.header.DocumentKind(), kx::kDocEdi997For151);
  EXPECT_EQ(a.header.Bytes()[TransmissionHeader::kFromArchiveFlag], 1);
  EXPECT_EQ(a.header.TransmissionNumber(), 240100042);
  EXPECT_EQ(a.header.RecordCount(), 2);
  EXPECT_EQ(a.header.ReturnFamily(), 3);

  // A record here is one AK2 group, not one ST set: the single ST*997 yields two records, numbered
  // by the 151 sets they answer.
  const auto records = a.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].SetNumber(), 2);
  EXPECT_EQ(records[0].ErrorCountField(), 2);
  // The AK3 and AK4 segments are kept as raw text with their "~", each followed by a space, and
  // share message 0 even though the error count is 2.
  EXPECT_EQ(records[0].ErrorMessage(0), "AK3*TRN*3**8~ AK4*2**7*BAD~ ");
  EXPECT_EQ(records[1].SetNumber(), 3);
  EXPECT_EQ(records[1].ErrorCountField(), 0);

  // A 997 of an 813 reads its own returns.
  Attached<kx::CEdi997Rdr> for813(Interchange(Isa("240105", "0800", 'P'),
                                              {"GS*FA*PROVMRQ*KELVO*x*y*5", "ST*997*1", "AK2*813*7", "AK5*A", "SE*4*1"}, ""),
                                  kx::kDocEdi997For813);
  // The same reader, attached under the other kind, leaves the from-archive flag at 0. This text
  // has no line ends and no GE or IEA, and its header is still read.
  ASSERT_TRUE(for813.reader.ReadHeader(&for813.header));
  EXPECT_EQ(for813.header.Bytes()[TransmissionHeader::kFromArchiveFlag], 0);
  EXPECT_EQ(for813.header.ReturnFamily(), 2);
}

TEST(EdiReaders, Edi864Messages) {
  Attached<kx::CEdi864Rdr> a(Interchange(Isa("240105", "0800", 'P'),
                                         {"GS*TX*GCRCCETT2*KELVO*x*y*9", "ST*864*1", "BMG*00*NOTICE", "N1*9U*CANADA REVENUE AGENCY",
                                          "MIT*1*SERVICE NOTICE", "MSG*Line one of the notice", "MSG*" + std::string(120, 'x'),
                                          "SE*7*1", "GE*1*9", "IEA*1*1"},
                                         "\r\n"),
                             kx::kDocEdi864);
  ASSERT_TRUE(a.reader.ReadHeader(&a.header));
  // These are raw offsets and widths in the header's area: the N1 name is at 186 and the MIT title
  // at 361. A change to that layout has to be followed here.
  EXPECT_EQ(a.header.AreaText(186, 60), "CANADA REVENUE AGENCY");
  EXPECT_EQ(a.header.AreaText(361, 60), "SERVICE NOTICE");
  const auto records = a.Records();
  // Each MSG segment is a record of its own, so one ST set gives two.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].ErrorMessage(0), "Line one of the notice");
  // A message of 120 characters is cut to 89.
  EXPECT_EQ(records[1].ErrorMessage(0), std::string(89, 'x'));
}

std::string SummaryLine(const std::string& sender, const std::string& status) {
  // The columns are fixed and the free status text starts at 97. Each replace overwrites as many
  // characters as it inserts, so the later columns do not move.
  std::string line(97, ' ');
  line.replace(0, 10, "0240100042");
  line.replace(24, 6, "240105");
  line.replace(31, 6, "143000");
  line.replace(38, 2, "ZZ");
  line.replace(41, sender.size(), sender);
  line.replace(83, 10, "0000000012");
  return line + status;
}

TEST(EdiReaders, TransmissionSummaryLines) {
  // The context is shared by the whole process, so it is reset before the test sets it and again
  // at the end, to keep these sender ids and program kind out of other tests.
  kx::Context() = kx::ModuleContext{};
  kx::Context().programKind = kx::kIndividuals;
  // The summary line does not carry the receiver id that the cases expect. It comes from this
  // setup, federal or provincial according to the line's sender.
  std::snprintf(kx::Context().federalSetup.senderId, 16, "%s", "FEDSENDER");
  std::snprintf(kx::Context().provincialSetup.senderId, 16, "%s", "QCSENDER");
  struct Case {
    std::string line;
    int family;
    std::string statusText, message, confirmation, receiver;
  } cases[] = {
      {SummaryLine("CCRAADRC0000001", "EDI transaction has been accepted CONF9876 end."), 1, "",
       "", "CONF9876", "FEDSENDER"},
      {SummaryLine("CCRAADRC0000001", "D12: La transaction EDI a ete acceptee"), 1, "", "", "", "FEDSENDER"},
      {SummaryLine("CCRAADRC0000001", "E04: Rejected: bad group.X"), 1, "E04: Reje", ": Rejected: bad group.", "", "FEDSENDER"},
      {SummaryLine("MRQ0000000000001", "Rejete par RQ!"), 2, "Que", "Rejete par RQ", "", "QCSENDER"},
  };
  // An accepted line leaves status and message empty, in either language. For "E04: Rejected: bad
  // group.X" the status is the first nine characters, and the message runs from offset 3 through
  // the period, dropping the X. The Quebec line gives the status "Que" and a message that stops
  // before the "!".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Attached<kx::CTsr813Rdr> a(c.line + "\r\n", kx::kDocTransmissionSummary);
    ASSERT_TRUE(a.reader.ReadHeader(&a.header));
    const TransmissionHeader& h = a.header;
    EXPECT_EQ(h.TransmissionNumber(), 240100042);
    EXPECT_EQ(h.DocumentTime(), Local(2024, 1, 5, 14, 30));
    EXPECT_EQ(h.RecordCount(), 12);
    EXPECT_EQ(h.ReturnFamily(), c.family);
    EXPECT_EQ(h.StatusText(), c.statusText);
    EXPECT_EQ(h.StatusMessage(), c.message);
    EXPECT_EQ(h.Confirmation(), c.confirmation);
    EXPECT_EQ(h.ReceiverId(), c.receiver);
    EXPECT_EQ(h.Bytes()[TransmissionHeader::kFromArchiveFlag], 1);
  }
  // Corporations: the federal sender gives family 3.
  kx::Context().programKind = kx::kCorporations;
  // The sender is the same as in the first cases, so the family changes from 1 to 3 through the
  // program kind alone. The line also has no line end.
  Attached<kx::CTsr813Rdr> corp(SummaryLine("CCRAADRC0000001", "D11: EDI transaction has been accepted"), kx::kDocTransmissionSummary);
  ASSERT_TRUE(corp.reader.ReadHeader(&corp.header));
  EXPECT_EQ(corp.header.ReturnFamily(), 3);
  EXPECT_EQ(corp.header.ReceiverId(), "FEDSENDER");

  // The lines of a summary file, one unit each.
  Attached<kx::CTsr813Rdr> lines("first\r\n\r\nsecond\nthird", kx::kDocTransmissionSummary);
  char buffer[1000];
  unsigned length = 0;
  std::vector<std::string> got;
  for (bool ok = lines.reader.ReadFirstUnit(buffer, sizeof buffer, &length); ok;
       ok = lines.reader.ReadNextUnit(buffer, sizeof buffer, &length))
    got.emplace_back(buffer, length);
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "third"}));
  kx::Context() = kx::ModuleContext{};
}

// A length-prefixed record: 4 digits of L, then `body` padded to L-4 characters, then CR LF.
std::string Record(int length, std::string body) {
  // The length counts its own four digits but not the CR LF, so Record(100, ...) takes 102 bytes.
  // An offset in `body` is therefore four less than the offset in the record. A body that is too
  // long is cut.
  body.resize(static_cast<std::size_t>(length - 4), ' ');
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04d", length);
  return digits + body + "\r\n";
}

TEST(AckReaders, EfileAcknowledgementRecords) {
  std::string header(133, ' ');
  header.replace(0, 2, "01");
  header.replace(4, 15, "RCVCODE12345678");
  // Overwrites the last five characters of the receiver code written just above (columns 14 to
  // 18), so the two fields overlap and the order of these lines matters: RCVCODE12345678 becomes
  // RCVCODE12300000.
  header.replace(14, 10, "0000054321");
  header.replace(24, 10, "0240100042");
  header.replace(34, 8, "20240105");
  header.replace(42, 6, "093015");
  header.replace(48, 8, "CONF0001");
  // Three counts of four digits: 0003 returns, 0002 accepted, 0001 rejected.
  header.replace(59, 12, "000300020001");
  // Two blanks, a 13-character reference and two 30-character names make 75, padded to 84 so that
  // the codes start at a fixed place. Record length then sets the room for codes: 88 leaves none,
  // 94 one, 100 two.
  auto ret = [](const std::string& client, const std::string& codes) {
    std::string body(2, ' ');
    body += "AB123" + client + std::string(30, ' ').replace(0, 8, "TREMBLAY") + std::string(30, ' ').replace(0, 4, "JEAN");
    body.resize(84, ' ');
    return body + codes;
  };
  const std::string file = Record(137, header) + Record(100, ret("00000042", "000123000000")) +
                           Record(88, ret("00000043", "")) + Record(94, ret("00000044", "000007")) + Record(40, "99 trailer");
  Attached<kx::CAckRdr> a(file, kx::kDocEfileAck);
  ASSERT_TRUE(a.reader.ReadHeader(&a.header));
  const TransmissionHeader& h = a.header;
  EXPECT_EQ(h.ReceiverCode(), "RCVCODE12300000");  // its last characters are the secondary number's
  EXPECT_EQ(h.SecondaryNumber(), 54321);
  EXPECT_EQ(h.TransmissionNumber(), 240100042);
  EXPECT_EQ(h.DocumentTime(), Local(2024, 1, 5, 9, 30, 15));
  EXPECT_EQ(h.Confirmation(), "CONF0001");
  EXPECT_EQ(h.RecordCount(), 3);
  EXPECT_EQ(h.AcceptedCount(), 2);
  EXPECT_EQ(h.RejectedCount(), 1);
  EXPECT_EQ(h.ReturnFamily(), 1);
  EXPECT_EQ(h.Valid(), 1);
  EXPECT_EQ(h.Bytes()[TransmissionHeader::kAlternatePageFlag], 0);

  const auto records = a.Records();
  ASSERT_EQ(records.size(), 3u);  // the trailer of length 40 ends the walk
  EXPECT_EQ(records[0].Reference(), "AB12300000042");
  EXPECT_EQ(records[0].ClientNumber(), 42);
  EXPECT_EQ(records[0].Name1(), "TREMBLAY" + std::string(22, ' '));
  // The second code, 000000, is filler and is not counted.
  EXPECT_EQ(records[0].ErrorCountField(), 1);
  EXPECT_EQ(records[0].ErrorCode(0), "000123");
  EXPECT_EQ(records[1].ErrorCountField(), 0);  // length 88: no codes
  EXPECT_EQ(records[2].ErrorCode(0), "000007");
  EXPECT_EQ(records[2].ReturnType(), 1);

  // A type 06 second record with a code from 100 to 299 chooses the other rejection page.
  std::string second(84, ' ');
  // The type sits in the two columns that `ret` leaves blank. The code 000150 that follows falls
  // in the range from 100 to 299, which turns the flag on; the first file, with codes 123 and 7
  // but no type 06, left it at 0.
  second.replace(0, 2, "06");
  Attached<kx::CAckRdr> b(Record(137, header) + Record(100, second + "000150000000"), kx::kDocEfileAck);
  ASSERT_TRUE(b.reader.ReadHeader(&b.header));
  EXPECT_EQ(b.header.Bytes()[TransmissionHeader::kAlternatePageFlag], 1);
}

TEST(AckReaders, NewsBulletinLines) {
  std::string first(100, ' ');
  first.replace(0, 2, "01");
  first.replace(48, 4, "NEWS");
  // Offsets are within the body, after the four length digits. The 14 digits are a full date and
  // time: 2024-01-05 08:15:00.
  first.replace(71, 14, "20240105081500");
  Attached<kx::CNewsRdr> a(Record(104, "01" + first.substr(2)).replace(0, 6, "010401") + "Systems down Sunday.\r\nSecond line\n",
                           kx::kDocNewsBulletin);
  ASSERT_TRUE(a.reader.ReadHeader(&a.header));
  EXPECT_EQ(a.header.DocumentTime(), Local(2024, 1, 5, 8, 15));
  const auto records = a.Records();
  ASSERT_EQ(records.size(), 2u);
  // After the header record each text line is a record. The line that ended in CR LF carries a
  // trailing blank, while the one that ended in a bare LF does not.
  EXPECT_EQ(records[0].ErrorMessage(0), "Systems down Sunday. ");
  EXPECT_EQ(records[1].ErrorMessage(0), "Second line");
  EXPECT_EQ(records[0].ClientNumber(), 0);
}

}  // namespace

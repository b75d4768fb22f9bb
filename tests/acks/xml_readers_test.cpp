// The XML and result-file readers, through the reader factory and the record cursor.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acks/dispatch.h"
#include "acks/efile_rdr.h"
#include "acks/readers.h"
#include "acks/result_records.h"
#include "acks/xml_readers.h"
#include "frame/module_context.h"

namespace {

// Outcome of one pass over a document. `made` stays false when the factory returned no reader, and
// header and results then keep their defaults. `err` holds the factory's code only, not the
// cursor's.
struct Read {
  kx::TransmissionHeader header;
  std::vector<kx::ReturnResult> results;
  int err = 0;
  bool made = false;
};

// Drives the readers in the order they need: attach the bytes, let the factory choose a reader,
// read the header, then start the cursor, which is given that header. A null reader ends the pass
// early.
Read ReadAll(const std::string& doc) {
  Read out;
  kx::CMemFileRdr src;
  src.Attach(doc.data(), static_cast<int>(doc.size()), nullptr);
  std::unique_ptr<kx::CEfileRdr> reader(kx::CreateReader(&src, false, &out.err));
  if (!reader) return out;
  out.made = true;
  reader->ReadHeader(&out.header);
  kx::RecordCursor cursor;
  // Kept apart from `out.err`, so a cursor code doesn't overwrite the factory's.
  int err = 0;
  EXPECT_TRUE(cursor.Init(reader.get(), nullptr, &out.header, &err));
  kx::ReturnResult r;
  // The loop stops on the first false, whether the records ran out or one failed. One `r` is
  // reused for each record and copied into the list, so a field left over from the previous record
  // would show up in the next.
  for (bool ok = cursor.First(&r, &err); ok; ok = cursor.Next(&r, &err)) out.results.push_back(r);
  return out;
}

// Builds an acknowledgement that holds five returns whatever `total` says. Only the announced
// record count changes, so callers can make it disagree with the content.
std::string Eol(int total) {
  std::string d = R"(<?xml version="1.0" encoding="UTF-8"?>
<ack:EOLPBatchAcknowledgement xmlns:ack="a" xmlns:ef="e" xmlns:comm="c">
 <ack:Other>skip</ack:Other>
 <ack:BatchAcknowledgementHeader>
  <ef:TaxPreparerEfilerNumber>K1234</ef:TaxPreparerEfilerNumber>
  <ef:TaxPreparerTransmissionID>40001234</ef:TaxPreparerTransmissionID>
  <ack:FileID>ABCDEFGHIJK</ack:FileID>
  <ack:BatchAcknowledgementDateTime>2024-03-01T09:30:00</ack:BatchAcknowledgementDateTime>
  <ack:BatchTotalRecordCount>)" + std::to_string(total) + R"(</ack:BatchTotalRecordCount>
  <ack:BatchAcceptedRecordCount>3</ack:BatchAcceptedRecordCount>
  <ack:BatchRejectedRecordCount>2</ack:BatchRejectedRecordCount>
 </ack:BatchAcknowledgementHeader>)";
  for (int i = 1; i <= 5; ++i) {
    // Returns 1 to 3 are accepted and 4 to 5 rejected, matching the fixed counts of 3 and 2 in the
    // header.
    const bool accepted = i <= 3;
    const std::string tag = accepted ? "ack:AcceptedIndividualIncomeTaxReturn" : "ack:RejectedIndividualIncomeTaxReturn";
    // The control number is split over two child elements that the reader must join: for i = 1,
    // "DCN" and "000101" give the reference DCN000101 and client number 101.
    d += "<" + tag + "><ef:DocumentControlNumber><a>DCN</a><b>000" + std::to_string(100 + i) +
         "</b></ef:DocumentControlNumber><comm:TaxpayerName><f>First" + std::to_string(i) + "</f><l>Last</l></comm:TaxpayerName>";
    // An accepted return's clue ends up as its status code, 7. A rejected return's two clues
    // become error entries, the first being 17 characters long to exercise the cut.
    d += accepted ? "<ack:AcceptedErrorClueID>7</ack:AcceptedErrorClueID>" : "<ack:ErrorClueID>E-123456789012345</ack:ErrorClueID><ack:ErrorClueID>E2</ack:ErrorClueID>";
    d += "</" + tag + ">";
  }
  return d + "</ack:EOLPBatchAcknowledgement>";
}

TEST(XmlReader, EolAcknowledgementAcceptedFirstAndLimitedByTotal) {
  kx::Context().testMode = true;
  Read r = ReadAll(Eol(5));
  // Reset before the first ASSERT, which leaves the test on failure and would otherwise leave test
  // mode on for the tests after it.
  kx::Context().testMode = false;
  ASSERT_TRUE(r.made) << r.err;
  EXPECT_EQ(r.header.DocumentKind(), kx::kDocXmlAck);
  EXPECT_EQ(r.header.TransmissionNumber(), 40001234);
  EXPECT_EQ(r.header.SenderId(), "CRA EOL+ Cert");
  // The eleven-character FileID is cut to its first eight.
  EXPECT_EQ(r.header.Confirmation(), "ABCDEFGH");
  EXPECT_EQ(r.header.TransmissionKind(), 2);
  EXPECT_EQ(r.header.AcceptedCount(), 3);
  EXPECT_NE(r.header.DocumentTime(), 0);
  ASSERT_EQ(r.results.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    const auto& x = r.results[i];
    EXPECT_EQ(x.Reference(), "DCN000" + std::to_string(101 + i));
    EXPECT_EQ(x.ClientNumber(), 101 + i);
    EXPECT_EQ(x.Name1(), "First" + std::to_string(i + 1));
    EXPECT_EQ(x.Name2(), "Last");
    EXPECT_EQ(x.ReturnType(), 1);
    // Only the low byte is compared with the document kind; the higher bits of the word are left
    // unchecked.
    EXPECT_EQ(x.KindWord() & 0xffu, static_cast<unsigned>(kx::kDocXmlAck));
    EXPECT_EQ(x.StatusCode(), i < 3 ? 7 : 0);
    EXPECT_EQ(x.ErrorCountField(), i < 3 ? 0 : 2);
  }
  EXPECT_EQ(r.results[3].ErrorCode(0), "E-1234567890");  // 12 characters kept
  // An announced total below the five returns present drops the last one.
  EXPECT_EQ(ReadAll(Eol(4)).results.size(), 4u);
  EXPECT_EQ(ReadAll(Eol(9)).results.size(), 5u);  // never more than the document holds
}

TEST(XmlReader, ARecordMissingANodeIsKeptAsFilledSoFar) {
  // The fourth return's name holds no parts: its reference is read, what follows it is not, and the
  // returns around it are read whole.
  std::string doc = Eol(5);
  // Must match the text Eol() builds for i = 4 exactly; otherwise find() returns npos and
  // replace() throws.
  const std::string name = "<comm:TaxpayerName><f>First4</f><l>Last</l></comm:TaxpayerName>";
  doc.replace(doc.find(name), name.size(), "<comm:TaxpayerName/>");
  const Read r = ReadAll(doc);
  ASSERT_TRUE(r.made) << r.err;
  ASSERT_EQ(r.results.size(), 5u);
  EXPECT_EQ(r.results[3].Reference(), "DCN000104");
  // Empty also means that "First3" from the record before did not linger in the reused result.
  EXPECT_EQ(r.results[3].Name1(), "");
  // The two error clues come after the name in the document, so they are not reached.
  EXPECT_EQ(r.results[3].ErrorCountField(), 0);
  EXPECT_EQ(r.results[4].Reference(), "DCN000105");
  EXPECT_EQ(r.results[4].Name1(), "First5");
  EXPECT_EQ(r.results[4].ErrorCountField(), 2);
}

TEST(XmlReader, TransmissionReportWithEmptyErrorCodeAndUtf8Names) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ZarvoTransmissionReport><TransmissionID>40000077</TransmissionID>"
      "<Preparer>PREP</Preparer><ErrorCode></ErrorCode><Receiver>MRQ-TEST</Receiver>"
      "<RecordsTransmitted>1</RecordsTransmitted><ClientInfo><DCN>XX0000042</DCN>"
      "<FirstName>Ren\xC3\xA9</FirstName><LastName>B\xC3\xA9lair</LastName></ClientInfo></ZarvoTransmissionReport>";
  Read r = ReadAll(doc);
  ASSERT_TRUE(r.made);
  EXPECT_EQ(r.header.DocumentKind(), kx::kDocTransmissionReport);
  EXPECT_EQ(r.header.ReturnFamily(), 2);
  // An empty ErrorCode element gives an empty text and does not stop the read: the record count
  // and client after it still arrive.
  EXPECT_EQ(r.header.StatusText(), "");
  EXPECT_EQ(r.header.SenderId(), "PREP");
  ASSERT_EQ(r.results.size(), 1u);
  EXPECT_EQ(r.results[0].Name1(), "Ren\xE9");  // the suite's 8-bit code page
  EXPECT_EQ(r.results[0].Name2(), "B\xE9lair");
  // The number is taken from the digits of "XX0000042", without prefix or leading zeros.
  EXPECT_EQ(r.results[0].ClientNumber(), 42);
}

TEST(XmlReader, Tp1dWithoutNoTransmDeclAndWithErrors) {
  const std::string doc =
      "<?xml version=\"1.0\"?><ted:TP-1D xmlns:ted=\"t\"><Reponse><AdrDest>DEST</AdrDest>"
      "<DateReponse>2024-03-02</DateReponse><HeureReponse>10:11:12</HeureReponse><NoReponse>88</NoReponse></Reponse>"
      "<Confirmation><InfoDeclaration><NoControleDecl><a>QC</a><b>00000123</b></NoControleDecl><TP1>Roy</TP1>"
      "<TP2>Luc</TP2><StatutDecl>R</StatutDecl></InfoDeclaration><Erreurs><CodeErreur>Q1</CodeErreur>"
      "<Message>Bad</Message></Erreurs><Erreurs><CodeErreur>Q2</CodeErreur><Message>Worse</Message></Erreurs>"
      "</Confirmation></ted:TP-1D>";
  Read r = ReadAll(doc);
  ASSERT_TRUE(r.made);
  // With no NoTransmDecl element the transmission number stays 0, while NoReponse fills the
  // secondary number.
  EXPECT_EQ(r.header.TransmissionNumber(), 0);
  EXPECT_EQ(r.header.SecondaryNumber(), 88);
  EXPECT_EQ(r.header.SenderId(), "MRQ");
  EXPECT_EQ(r.header.ReturnFamily(), 2);
  ASSERT_EQ(r.results.size(), 1u);
  EXPECT_EQ(r.results[0].Reference(), "QC00000123");
  // The names cross over: TP2 goes to Name1 and TP1 to Name2.
  EXPECT_EQ(r.results[0].Name1(), "Luc");
  EXPECT_EQ(r.results[0].Name2(), "Roy");
  EXPECT_EQ(r.results[0].ErrorCountField(), 2);
  EXPECT_EQ(r.results[0].ErrorMessage(1), "Worse");
}

TEST(XmlReader, BrokenXmlGivesNoReaderAndUnknownRootNoRecords) {
  Read broken = ReadAll("<ZarvoTransmissionReport><unclosed>");
  EXPECT_FALSE(broken.made);
  // The `<Reponse>` text is enough for classification, so a reader is made although the root is
  // unknown. ReadAll also expects the cursor to start on such an empty document.
  Read other = ReadAll("<x><Reponse></Reponse></x>");
  ASSERT_TRUE(other.made);
  EXPECT_EQ(other.header.RecordCount(), 0);
  EXPECT_TRUE(other.results.empty());
}

TEST(SoapReader, ResultFileWithTwoErrorsAndShortFiles) {
  kx::TransmissionHeader h;
  h.SetKindWord(kx::kDocSoapResult);
  h.SetTransmissionNumber(40000001);
  h.SetTaxYear(2024);
  kx::ReturnResult res;
  res.SetClientNumber(100);
  res.AddError("E1", "First problem");
  res.AddError("E2", "Second problem");
  const std::string file = kx::EncodeResultFile("SOAP", h, res);
  Read r = ReadAll(file);
  ASSERT_TRUE(r.made);
  ASSERT_EQ(r.results.size(), 1u);
  EXPECT_EQ(r.results[0].ErrorCountField(), 2);
  EXPECT_EQ(r.results[0].ErrorCode(1), "E2");
  EXPECT_EQ(r.results[0].ErrorMessage(0), "First problem");
  EXPECT_EQ(r.header.TaxYear(), 2024);

  // Cuts after the tag, inside the header, at its end, and twice inside the result record. Each
  // still yields one result, with zero in the fields checked beyond the cut. The kind is known
  // even from the four tag bytes, before any header byte is present.
  for (std::size_t cut : {4u, 100u, 736u, 800u, 8115u}) {
    Read s = ReadAll(file.substr(0, cut));
    ASSERT_TRUE(s.made) << cut;
    ASSERT_EQ(s.results.size(), 1u);
    EXPECT_EQ(s.header.DocumentKind(), kx::kDocSoapResult) << cut;
    if (cut < 736) {
      EXPECT_EQ(s.header.TaxYear(), 0) << cut;
    }
    // The client number sits 160 bytes into the record, so of these cuts only 8115 includes it.
    if (cut < 736 + 200) {
      EXPECT_EQ(s.results[0].ClientNumber(), 0) << cut;
    }
  }
}

TEST(Classify, KindsFromTheFirstBytes) {
  // Ends up as a 106-byte ISA segment with '*' at offsets 3, 6 and 103 and '~' at 105, so the next
  // segment starts at offset 106.
  std::string isa = "ISA*";
  isa.resize(103, 'X');
  isa[6] = '*';
  isa += "*:~";
  isa.resize(105, ' ');
  isa += "~";
  // For a 997 the kind depends on the set named in AK2: 813 gives 13, 151 gives 14 and 864 gives
  // 0, although an 864 sent directly is 15. The GS segment may be absent. Two kinds hang on fixed
  // positions: "NEWS" at offset 52 and "ZZ" at 38.
  struct Case {
    std::string text;
    int kind;
  } cases[] = {
      {"<?xml?><ZarvoTransmissionReport>", 1},
      {"xx<Reponse>", 2},
      {"SOAPxxxx", 6},
      {"JSON", 7},
      {isa + "GS*x~ST*997*1~AK1*x~AK2*813*5~", 13},
      {isa + "ST*997*1~AK2*151*5~", 14},
      {isa + "ST*997*1~AK2*864*5~", 0},
      {isa + "ST*813*1~", 10},
      {isa + "ST*151*1~", 12},
      {isa + "ST*864*1~", 15},
      {"ISA but not a well-formed one", 0},
      {"013701rest", 4},
      {"A1 legacy", 3},
      {"B7", 3},
      {"010401" + std::string(46, ' ') + "NEWS", 5},
      {std::string(38, ' ') + "ZZ", 11},
      {"", 0},
      {"garbage", 0},
  };
  for (const Case& c : cases) {
    kx::CMemFileRdr src;
    src.Attach(c.text.data(), static_cast<int>(c.text.size()), nullptr);
    EXPECT_EQ(kx::ClassifyDocument(&src), c.kind) << c.text;
  }
  // Kinds without a reader of this build give 3001.
  kx::CMemFileRdr legacy;
  // Classified as kind 3 like "A1 legacy" above, so the refusal comes from the factory and not
  // from classification.
  legacy.Attach("A1xxxx", 6, nullptr);
  int err = 0;
  EXPECT_EQ(kx::CreateReader(&legacy, false, &err), nullptr);
  EXPECT_EQ(err, kx::kErrUnknownDocumentKind);
}

}  // namespace

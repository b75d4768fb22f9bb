// The one step every transmitter records an answer through: only a confirmation accepts, a
// rejection always counts an entry, an answer about nothing records nothing, and the answer texts'
// one conversion.
#include "reports/transmitter_outcome.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acks/result_records.h"
#include "documents/code_tables.h"
#include "platform/files.h"
#include "recording_fixture.h"

namespace recordtest {
namespace {

// Checks the recording step in three layers: the conversion of answer texts, the making of a
// verdict, and the storing of that verdict for a client. The storing tests load a client, pass a
// verdict through the fixture's Store, then read back the result file, the client's bits and
// record 30. The last test skips Store and calls the keyword writers directly, to show which
// entries need a confirmation.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(AnswerText, ConvertsOrKeepsWhatCannotBeHeldAsAQuestionMark) {
  struct Case {
    std::string utf8;
    std::string held;
    bool noticed;  // a character or byte became '?'
  };
  const Case cases[] = {
      {"plain ASCII", "plain ASCII", false},
      {"Num\xC3\xA9ro \xC3\x87\xC3\xB4t\xC3\xA9", "Num\xE9ro \xC7\xF4t\xE9", false},
      {"\xE2\x82\xAC \xC5\x93", Bytes({0x80, ' ', 0x9C}), false},  // the euro sign and oe from 80..9F
      {"Ch\xE4\xB8\xAD", "Ch?", true},                             // no Windows-1252 byte
      {"Caf\xE9!", "Caf?!", true},                                 // a Windows-1252 byte, not UTF-8
      {"cut \xC3", "cut ?", true},                                 // a sequence cut short
      {"\xF0\x9F\x98\x80 smile", "? smile", true},                 // outside the basic plane
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    std::string notice;
    EXPECT_EQ(kx::AnswerText(c.utf8, &notice), c.held);
    EXPECT_EQ(!notice.empty(), c.noticed) << notice;
    if (c.noticed) {
      // The notice must quote the text as held, question mark included, so "cut \xC3" has to be
      // reported with "cut ?" in it.
      EXPECT_NE(notice.find(c.held), std::string::npos) << notice;
      // Strict throws on the same inputs that the default rule softens to '?', and for the others
      // both rules must give identical bytes.
      EXPECT_THROW(kx::AnswerText(nullptr, c.utf8, kx::AnswerTextRule::Strict), kx::Utf8ConversionError);
    } else {
      EXPECT_EQ(kx::AnswerText(nullptr, c.utf8, kx::AnswerTextRule::Strict), c.held);
    }
  }
}

TEST(Verdict, OnlyAConfirmationAccepts) {
  EXPECT_FALSE(kx::Confirmation::FromHostText(""));
  EXPECT_FALSE(kx::Confirmation::FromHostText("  \t "));
  ASSERT_TRUE(kx::Confirmation::FromHostText("SBX0001"));
  // The literals are split because 'f' is a hex digit: unsplit, \xA9f would be read as one escape.
  // The UTF-8 pair C3 A9 becomes the single byte E9.
  EXPECT_EQ(kx::Confirmation::FromAnswer(nullptr, "R\xC3\xA9" "f-1")->Text(), "R\xE9" "f-1");

  struct Case {
    const char* confirmation;
    bool refused;
    kx::Verdict::Kind kind;
  };
  // A confirmation outranks the refused flag, so "SBX0001" with refused set is still accepted. The
  // flag decides only when the confirmation is blank: set gives Rejected, clear gives NoOutcome.
  const Case cases[] = {
      {"SBX0001", false, kx::Verdict::Kind::Accepted},
      {"SBX0001", true, kx::Verdict::Kind::Accepted},
      {"", true, kx::Verdict::Kind::Rejected},
      {" ", false, kx::Verdict::Kind::NoOutcome},
  };
  for (const Case& c : cases) {
    const kx::Verdict v = kx::Verdict::From(kx::Confirmation::FromHostText(c.confirmation), c.refused, "why");
    EXPECT_EQ(v.GetKind(), c.kind) << c.confirmation << c.refused;
    EXPECT_EQ(v.GetConfirmation() != nullptr, c.kind == kx::Verdict::Kind::Accepted);
  }
}

class TransmitterOutcomeTest : public RecordingTest {
 protected:
  std::string EIn() const { return data_.Path() + "E_IN/"; }
  std::vector<std::string> ResultFiles() const { return kx::platform::FindFiles(EIn(), "KX&*.*"); }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. With no file it
  // returns a default ResultFile, and the test carries on, already failed.
  kx::ResultFile Only() const {
    const std::vector<std::string> names = ResultFiles();
    kx::ResultFile file;
    std::string error;
    EXPECT_EQ(names.size(), 1u);
    if (!names.empty()) {
      EXPECT_TRUE(kx::DecodeResultFile(kx::platform::ReadFile(EIn() + names[0]), &file, &error)) << error;
    }
    return file;
  }
  // The result is taken by value, so storing never alters the caller's own record.
  kx::StoredOutcome Store(const kx::Verdict& verdict, kx::ReturnResult result) {
    kx::TransmissionHeader header = Header(kx::kDocSoapResult);
    header.SetAcceptedCount(1);  // whatever the transmitter put, the verdict decides
    return kx::StoreTransmitterOutcome({nullptr, "test", kClient, 3, kx::kSoapResultTag, "/capture"}, verdict,
                                       header, result);
  }
};

TEST_F(TransmitterOutcomeTest, ARejectionWithoutEntriesCountsOneAndAcceptsNothing) {
  LoadClient("[8]", 0, 3);
  kx::ReturnResult r = Result(kx::kDocSoapResult, 1, "");
  EXPECT_TRUE(Store(kx::Verdict::Rejected(), r).recorded);
  const kx::ResultFile file = Only();
  EXPECT_EQ(file.result.ErrorCountField(), 1);
  // Store had put 1 in the header, so 0 here proves that the verdict overwrote it.
  EXPECT_EQ(file.header.AcceptedCount(), 0);
  // Bit 8, set at loading, gives way to 9 on a rejection; an acceptance keeps 8 and adds 11.
  EXPECT_EQ(ClientBits(), (std::vector<unsigned>{9}));
  EXPECT_EQ(Record30()[75], 5);
}

TEST_F(TransmitterOutcomeTest, AnAcceptanceCarriesItsConfirmation) {
  LoadClient("[8]", 0, 3);
  kx::ReturnResult r = Result(kx::kDocSoapResult, 1, "");
  // This entry must not survive as an error: the count read back below is 0 although one was
  // added.
  r.AddError("E1", "an entry the transmitter kept");
  EXPECT_TRUE(Store(kx::Verdict::Accepted(*kx::Confirmation::FromHostText("SBX0001")), r).recorded);
  const kx::ResultFile file = Only();
  EXPECT_EQ(file.result.Reference(), "SBX0001");
  EXPECT_EQ(file.result.ErrorCountField(), 0);
  EXPECT_EQ(file.header.AcceptedCount(), 1);
  EXPECT_EQ(ClientBits(), (std::vector<unsigned>{8, 11}));
  EXPECT_EQ(Record30()[75], 6);
}

TEST_F(TransmitterOutcomeTest, NoOutcomeWritesNothing) {
  LoadClient("[8]", 0, 3);
  const auto entries = Entries();
  const kx::StoredOutcome stored = Store(kx::Verdict::NoOutcome("holds nothing"), Result(kx::kDocSoapResult, 1, ""));
  // Recorded is true even though nothing was written; the empty path is what tells this case from
  // a stored result.
  EXPECT_TRUE(stored.recorded);
  EXPECT_TRUE(stored.path.empty());
  EXPECT_TRUE(ResultFiles().empty());
  EXPECT_EQ(ClientBits(), (std::vector<unsigned>{8}));
  EXPECT_EQ(Entries(), entries);
}

TEST_F(TransmitterOutcomeTest, OnlyAConfirmationWritesAFilingsHistory) {
  LoadClient("[]", 0, 0);
  const kx::KeywordTarget target{nullptr, 1, 2024, kFamily, kClient, "the capture file"};
  EXPECT_FALSE(kx::RecordAnswerKeywords(target, {{true, 12502, 40, "01-03-2024"}}));
  // One entry that needs a confirmation refuses the whole batch: the 28765 error is not written
  // either, though it is accepted alone below.
  EXPECT_FALSE(kx::RecordAnswerKeywords(target, {{false, 28765, 0, "an error"}, {false, 12346, 0, "REF:1"}}));
  EXPECT_TRUE(Entries().empty());
  EXPECT_TRUE(kx::RecordAnswerKeywords(target, {{false, 28765, 0, "an error"}}));
  EXPECT_TRUE(kx::RecordConfirmationKeywords(target, *kx::Confirmation::FromHostText("ACK-1"), 60, "REF:ACK-1"));
  const std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], "28765=an error");
  // Only the start of the history row is compared; its keyword follows as the next entry, indented
  // by two spaces.
  EXPECT_EQ(entries[1].rfind("[12502] ", 0), 0u) << entries[1];
  EXPECT_EQ(entries[2], "  12346=REF:ACK-1");
}

}  // namespace
}  // namespace recordtest

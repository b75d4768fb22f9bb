// The batch driver over the embedded host: passes, counts, messages, cancel and the end of a batch,
// with every transmitter replaced by a recorder.
#include <string>

#include "batch_test_support.h"
#include "frame/batch_driver.h"
#include "frame/transmitters.h"
#include "host/audit.h"

namespace {

using batchtest::BatchTest;

// An individual-returns folder for 2024: a federal setup of `federalCarrier` (auto transmit on) and a
// provincial setup of `provincialCarrier`, and clients 100-102 of family 10 whose print queue gives a
// federal and a Quebec body.
std::string IndividualFixture(int federalCarrier, int provincialCarrier, int federalAuto = 1) {
  std::string clients;
  for (int id = 100; id <= 102; ++id) {
    if (!clients.empty()) clients += ",";
    const std::string n = std::to_string(id);
    clients += R"({"familyId": 10, "clientId": )" + n + R"(, "firstName": "Ann", "lastName": "Lee)" + n + R"(",
      "printQueueData": {"familyName": "Lee)" + n + R"(", "givenName": "Ann", "sin": "046-454-286"},
      "printQueue": [{"file": "kx1wef24", "item": "T1", "xml": "<TaxPreparerEfilerNumber>P1</TaxPreparerEfilerNumber><T1>)" +
               n + R"(</T1>"},
                     {"file": "kx1weq24", "item": "TP1", "xml": "<NoPrep>P1</NoPrep><TP1>)" + n + R"(</TP1>"}]})";
  }
  return R"({
    "setup": {"programKind": 1, "taxYear": 2024},
    "efileSetup": [
      {"record": 0, "prepNumber": "PREP1234567890", "prepPassword": "secretpass1", "transmitterNumber": "TR1",
       "carrierType": )" + std::to_string(federalCarrier) + R"(, "correctSetup": 1, "auto": )" + std::to_string(federalAuto) + R"(},
      {"record": 1, "prepNumber": "QP1", "prepPassword": "qpw", "carrierType": )" + std::to_string(provincialCarrier) + R"(,
       "correctSetup": 1, "auto": 1}],
    "mapping": {"kx1wef24": {"MapListEfile": "{T1}", "EfileHeader": "<hdr>"}, "kx1weq24": {"MapList": "{TP1}"}},
    "clients": [)" + clients + "]}";
}

// A corporate folder for 2024 with the given federal setup completeness.
std::string CorporateFixture(int correctSetup, int federalCarrier = 1) {
  return R"({
    "setup": {"programKind": 2, "taxYear": 2024},
    "efileSetup": [
      {"record": 0, "prepNumber": "P2", "prepPassword": "pw2", "transmitterNumber": "T2345678",
       "carrierType": )" + std::to_string(federalCarrier) + R"(, "correctSetup": )" + std::to_string(correctSetup) + R"(, "auto": 1},
      {"record": 1, "carrierType": 1, "correctSetup": 1}],
    "clients": [{"familyId": 20, "clientId": 200, "programKind": 2}, {"familyId": 21, "clientId": 210, "programKind": 2},
                {"familyId": 22, "clientId": 220, "programKind": 2}]})";
}

bool HasSystemEvent(int event) {
  for (const AuditEvent& e : KXAudit_ListEvents())
    if (e.system && e.event == event) return true;
  return false;
}

TEST_F(BatchTest, BatchOfCountedOnlyClientsFilesNothingAndReportsSuccess) {
  Load(IndividualFixture(10, 5));
  const int batch = Batch(0, {{10, 100, 4}, {10, 101, 4}});
  EXPECT_TRUE(Transmit(batch));
  EXPECT_TRUE(Calls().calls.empty());
  EXPECT_FALSE(LoggedMessage(58850));
  EXPECT_FALSE(LoggedMessage(58758));
  EXPECT_FALSE(HasSystemEvent(115));
  EXPECT_TRUE(kx::platform::FindFiles(tmp_->Path() + "E_OUT", "*").empty());
}

TEST_F(BatchTest, CorporateBatchWithIncompleteSetupPostsMessage1505AndFilesNothing) {
  Load(CorporateFixture(0));
  const int batch = Batch(0, {{20, 200, 1}, {21, 210, 9}});
  EXPECT_TRUE(Transmit(batch));
  EXPECT_TRUE(LoggedMessage(1505));
  EXPECT_TRUE(Calls().calls.empty());
  EXPECT_FALSE(LoggedMessage(58758));
}

TEST_F(BatchTest, CorporateBatchOverTheInternetRunsAllThreePasses) {
  // Bit 1 at position 52 lets an incomplete setup through and forces automatic transmission.
  Load(CorporateFixture(0));
  Script().results["quebecCorporate"] = false;  // ends the Quebec pass after its first client
  const int batch = Batch(0, {{20, 200, 1 | 2 | 8}, {21, 210, 2 | 8}, {22, 220, 8}}, 2);
  EXPECT_TRUE(Transmit(batch));
  EXPECT_FALSE(LoggedMessage(1505));
  EXPECT_EQ(kx::Context().federalSetup.autoTransmit, 2);
  const auto slots = Calls().Slots();
  // The broadcast request comes first, flag 1; then the federal, Quebec and Alberta passes in order.
  ASSERT_EQ(slots, (std::vector<std::string>{"broadcast", "t2Return", "quebecCorporate", "alberta", "alberta",
                                             "alberta"}));
  EXPECT_EQ(Calls().calls[0][2], "1");
  EXPECT_EQ(Calls().calls[2][2], "20");
  EXPECT_TRUE(LoggedMessage(58758));
}

TEST_F(BatchTest, AlbertaFailureEndsThePass) {
  Load(CorporateFixture(1));
  Script().results["alberta"] = false;
  const int batch = Batch(0, {{20, 200, 8}, {21, 210, 8}});
  EXPECT_TRUE(Transmit(batch));
  ASSERT_EQ(Calls().Of("alberta").size(), 1u);
  EXPECT_EQ(Calls().Of("alberta")[0][2], "20");
}

TEST_F(BatchTest, EfileCarrierRunsTheFederalPassAndLeavesQuebecToBatchFiles) {
  Load(IndividualFixture(10, 7));
  const int batch = Batch(0, {{10, 100, 1}, {10, 101, 2}, {10, 102, 3}});
  EXPECT_TRUE(Transmit(batch));

  EXPECT_FALSE(LoggedMessage(58730));
  EXPECT_TRUE(Logged("[58731] 2"));
  // Every client of the federal pass gets its line; only federal clients are filed.
  EXPECT_TRUE(Logged("[58850] " + Out("100.ws")));
  EXPECT_TRUE(Logged("[58850] " + Out("101.ws")));
  const auto returns = Calls().Of("craReturn");
  ASSERT_EQ(returns.size(), 2u);
  EXPECT_EQ(returns[0][3], "100");
  EXPECT_EQ(returns[0][4], "1");
  EXPECT_NE(returns[0][5].find("<T1>100</T1>"), std::string::npos);
  EXPECT_EQ(returns[0][6], "Ann Lee100");
  EXPECT_EQ(returns[0][7], "PREP12345");  // at most 9 characters
  EXPECT_EQ(returns[0][8], "secretpas");
  EXPECT_EQ(returns[1][3], "102");

  // The two Quebec clients went into one batch file, which the export removes again as unsent.
  EXPECT_TRUE(Logged("[344] " + Out("KX&&IERQ000.000")));
  EXPECT_FALSE(kx::platform::FileExists(Out("KX&&IERQ000.000")));
  // One cancel check per client in the counting pass (3), the federal pass (3) and the Quebec run (2):
  // the federal clients are not taken again by a federal batch-file run.
  EXPECT_EQ(window_->Pumps(), 8);
  EXPECT_TRUE(LoggedMessage(58758));
  EXPECT_TRUE(HasSystemEvent(115));
}

TEST_F(BatchTest, PreFilingBatchSkipsThePassesAndWritesOnlyBatchFiles) {
  Load(IndividualFixture(1, 5));
  const int batch = Batch(0, {{10, 100, 1}, {10, 101, 3}}, 2, 1);
  EXPECT_TRUE(Transmit(batch));
  EXPECT_TRUE(Calls().calls.empty());
  EXPECT_FALSE(LoggedMessage(58850));
  // A pre-filing batch file is not one of the unsent patterns, so it stays for the user.
  EXPECT_TRUE(Logged("[344] " + Out("KX&&DERD000.PRE")));
  EXPECT_TRUE(kx::platform::FileExists(Out("KX&&DERD000.PRE")));
  // Provincial carrier 5 gives Quebec clients to the Quebec pass, which the pre-filing bit skipped.
  EXPECT_FALSE(kx::platform::FileExists(Out("KX&&IRRQ000.PRE")));
  EXPECT_TRUE(LoggedMessage(58758));
}

TEST_F(BatchTest, CancelInTheFederalPassStopsTheBatch) {
  Load(IndividualFixture(10, 5));
  const int batch = Batch(0, {{10, 100, 1}, {10, 101, 1}, {10, 102, 1}});
  // Three pumps in the counting pass, then one per client of the federal pass: the fifth is the
  // second client's.
  window_->CancelAfterPumps(5);
  EXPECT_FALSE(Transmit(batch));
  EXPECT_TRUE(cancel_);
  ASSERT_EQ(Calls().Of("craReturn").size(), 1u);
  EXPECT_FALSE(LoggedMessage(58758));
  EXPECT_FALSE(HasSystemEvent(115));
}

TEST_F(BatchTest, TransmitterCancelStopsThePassAtTheNextClient) {
  Load(IndividualFixture(10, 5));
  Script().onCall = [this](const batchtest::Call&) { cancel_ = true; };
  const int batch = Batch(0, {{10, 100, 1}, {10, 101, 1}});
  EXPECT_FALSE(Transmit(batch));
  EXPECT_EQ(Calls().Of("craReturn").size(), 1u);
}

TEST_F(BatchTest, EndOfBatchStepRunsAndItsCancelFailsTheBatch) {
  Load(IndividualFixture(10, 5));
  static int steps = 0;
  steps = 0;
  kx::SetEndOfBatchStep([](CBatchProgressDlg*, bool* cancelFlag) {
    ++steps;
    *cancelFlag = true;
    return false;
  });
  const int batch = Batch(0, {{10, 100, 1}});
  const bool result = Transmit(batch);
  kx::SetEndOfBatchStep(nullptr);
  EXPECT_FALSE(result);
  EXPECT_EQ(steps, 1);
  EXPECT_FALSE(LoggedMessage(58758));
}

TEST_F(BatchTest, SingleFormBatchSkipsClientsWithoutSummaryRecord) {
  Load(IndividualFixture(10, 5));
  const int batch = Batch(33304, {{10, 999, 1}, {10, 101, 1}});
  EXPECT_TRUE(Transmit(batch));
  const auto calls = Calls().Of("t1013");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][3], "101");
  EXPECT_EQ(calls[0][4], "Ann");     // the name at byte 98
  EXPECT_EQ(calls[0][5], "Lee101");  // the name at byte 68
  EXPECT_EQ(calls[0][6], "PREP1234567890");
  EXPECT_EQ(calls[0][7], "secretpass1");
  EXPECT_EQ(Log().front(), "[304] https://localhost:8443");
  EXPECT_EQ(Log()[1], "[305]");
  EXPECT_EQ(Log().back(), "[312]");
  EXPECT_FALSE(LoggedMessage(58702));
}

TEST_F(BatchTest, BroadcastBatchCallsTheServiceOnceWithoutClients) {
  Load(CorporateFixture(1));
  const int batch = Batch(33375, {{20, 200, 1}, {21, 210, 1}});
  EXPECT_TRUE(Transmit(batch));
  ASSERT_EQ(Calls().calls.size(), 1u);
  EXPECT_EQ(Calls().calls[0].args, (std::vector<std::string>{"window", "flag", "0", "T2345678", "pw2"}));
}

TEST(TransmitterTableTest, EveryBuiltInSlotHoldsATransmitter) {
  const kx::TransmitterTable& t = kx::BuiltInTransmitters();
  const std::vector<std::pair<const char*, bool>> slots = {
      {"broadcast", t.broadcast != nullptr},
      {"t1013", t.t1013 != nullptr},
      {"pad", t.pad != nullptr},
      {"craReturn", t.craReturn != nullptr},
      {"edoc", t.edoc != nullptr},
      {"netfile", t.netfile != nullptr},
      {"t2Return", t.t2Return != nullptr},
      {"t2Attachments", t.t2Attachments != nullptr},
      {"t2Submit", t.t2Submit != nullptr},
      {"t3Rest", t.t3Rest != nullptr},
      {"quebecCorporate", t.quebecCorporate != nullptr},
      {"quebecTp1", t.quebecTp1 != nullptr},
      {"checkSupportingDocuments", t.checkSupportingDocuments != nullptr},
      {"sendSupportingDocuments", t.sendSupportingDocuments != nullptr},
      {"quebecMandate", t.quebecMandate != nullptr},
      {"alberta", t.alberta != nullptr},
  };
  for (const auto& [name, filled] : slots) EXPECT_TRUE(filled) << name;
}

TEST_F(BatchTest, StartFailures) {
  Load(IndividualFixture(10, 5));
  StartModule();
  EXPECT_FALSE(EfileTransmitBatch(4711, &cancel_));
  ASSERT_EQ(ui_->boxes.size(), 1u);
  EXPECT_EQ(ui_->boxes[0].text, "EfileTransmitBatch could not open batch file. Err = 2");
  EXPECT_EQ(ui_->boxes[0].style, static_cast<unsigned>(MB_OK | MB_ICONEXCLAMATION));
  EXPECT_FALSE(cancel_);

  // A batch without a progress window cannot be run: the cancel flag says so.
  const int batch = Batch(0, {{10, 100, 1}});
  kxhost::AttachBatchWindow(batch, nullptr);
  EXPECT_FALSE(EfileTransmitBatch(batch, &cancel_));
  EXPECT_TRUE(cancel_);

  // A setup file cut short.
  cancel_ = false;
  kxhost::AttachBatchWindow(batch, window_.get());
  ASSERT_EQ(truncate(kxhost::SetupFilePath().c_str(), 8000), 0);
  EXPECT_FALSE(EfileTransmitBatch(batch, &cancel_));
  EXPECT_EQ(ui_->boxes.back().text, "EfileTransmitBatch could not read basic setup");
}

TEST_F(BatchTest, UnsentBatchFilesAreClearedBeforeAndAfter) {
  Load(IndividualFixture(10, 5));
  const std::string out = tmp_->Path() + "E_OUT/";
  for (const char* name : {"KX&&DERD000.000", "KX&&DERD003.001", "KX&&IERD000.TED", "KX&&DERD000.PRE", "7.ws"})
    kx::platform::WriteFileAtomic(out + name, "x");
  const int batch = Batch(0, {{10, 100, 4}});
  EXPECT_TRUE(Transmit(batch));
  EXPECT_EQ(kx::platform::FindFiles(out, "*"), (std::vector<std::string>{"7.ws", "KX&&DERD000.PRE"}));
}

}  // namespace

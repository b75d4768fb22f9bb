// An ordinary T1 EFILE batch of three clients through the exported entry point, the driver, the
// routing, the document builder, the return-filing transmitter and the result recording, against the
// sandbox's default answers.
#include <memory>
#include <string>
#include <vector>

#include "acks/archive.h"
#include "acks/dispatch.h"
#include "acks/readers.h"
#include "acks/result_records.h"
#include "client_view.h"
#include "federal/cra_return.h"
#include "federal_fixture.h"
#include "frame/module_context.h"
#include "frame/transmitters.h"
#include "host/batch_ctrl.h"

namespace federaltest {
namespace {

std::string FixturePath() {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind('/') + 1) + "t1_efile_batch.json";
}

class EndToEndTest : public SandboxFixture {};

TEST_F(EndToEndTest, OrdinaryT1BatchOfThreeClients) {
  std::string error;
  ASSERT_TRUE(kxhost::LoadFixtureFile(FixturePath(), &error)) << error;
  kxhost::AttachBatchWindow(1, &window_);
  // The routing's table holds the return-filing transmitter once the frame registers it; until then
  // the batch is given it here.
  kx::TransmitterTable table = kx::BuiltInTransmitters();
  table.craReturn = kx::TransmitCraReturn;
  kx::ScopedTransmitters transmitters(table);

  bool cancel = false;
  EXPECT_TRUE(EfileTransmitBatch(1, &cancel)) << window_.LogText();
  kxhost::AttachBatchWindow(1, nullptr);
  EXPECT_FALSE(cancel);

  const std::vector<kxsandbox::RecordedRequest> requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 3u) << window_.LogText();
  struct Client {
    long family, client;
    const char* name;
  };
  const Client clients[] = {{1, 11, "Marie"}, {2, 21, "Jean"}, {3, 31, "Lucie"}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(clients[i].name);
    const kxsandbox::RecordedRequest& r = requests[i];
    EXPECT_EQ(r.target, "/ebci/pfeo/ws/services/FileReturnService?wsdl");
    // From 2014 the document goes out bare: no security header, so no password on the wire either.
    EXPECT_NE(r.body.find("<soap-env:Body><t1rq:EfileReturnRequest"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(std::string("<comm:GivenName>") + clients[i].name), std::string::npos);
    EXPECT_EQ(r.body.find("demo-pw"), std::string::npos);

    // Accepted: acceptance and in-process bits; the bit keyword lists every change reported.
    const uint32_t word = kxhost::GetClientStatusWord(clients[i].family, clients[i].client);
    EXPECT_EQ(word, 0x80000000u >> 11 | 0x80000000u >> 8);
    std::vector<std::string> bits, history;
    for (const kxhost::ClientEntry& e : kxhost::ListClientEntries(clients[i].family, clients[i].client)) {
      if (e.keyword == 10026) bits.push_back(e.value);
      if (e.groupKeyword == 12502) history.push_back(e.value);
    }
    EXPECT_EQ(bits, (std::vector<std::string>{"YBIT 11", "YBIT 8"}));
    // The history entry of an accepted federal return and its reference line.
    const std::string number = "SBX000000" + std::to_string(i + 1);
    EXPECT_EQ(history, (std::vector<std::string>{
                           "05-03-2024 8", "REF:" + number + " ID:" + std::to_string(clients[i].client) +
                                               " 05-03-2024 DEMO"}));
    const std::vector<AuditEvent> events = Events(clients[i].family, clients[i].client);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, 31);
    EXPECT_EQ(events.back().text, "ConfirmationDCN=" + number);
  }

  // The batch's end processed the three result files: E_IN is empty and the archive holds each one,
  // found by its transmission number (the client number).
  EXPECT_TRUE(ResultFiles().empty()) << window_.LogText();
  const kx::ModuleContext& ctx = kx::Context();
  kx::CEfileArchive archive;
  ASSERT_TRUE(archive.Open(kx::CEfileArchive::DataPath(ctx.dataFolder, ctx.programKind, ctx.taxYear).c_str(),
                           kx::CEfileArchive::IndexPath(ctx.dataFolder, ctx.programKind, ctx.taxYear).c_str()));
  for (const Client& c : clients) {
    unsigned char record[34] = {};
    int status = 0;
    EXPECT_TRUE(archive.FindDocument(c.client, kx::kDocSoapResult, record, &status)) << c.name << " " << status;
  }

  // Processing an archived answer again changes nothing: the accepted return is frozen.
  const std::vector<kxhost::ClientEntry> before = kxhost::ListClientEntries(1, 11);
  const uint32_t wordBefore = kxhost::GetClientStatusWord(1, 11);
  unsigned char record[34] = {};
  int status = 0;
  ASSERT_TRUE(archive.FindDocument(11, kx::kDocSoapResult, record, &status));
  kx::CArchFileRdr* raw = nullptr;
  archive.OpenReader(&raw);
  std::unique_ptr<kx::CArchFileRdr> source(raw);
  ASSERT_TRUE(source && source->Select(kx::ArchiveIndexRecord::Decode(record).recordOffset));
  int err = 0;
  EXPECT_TRUE(kx::ProcessDocument(source.get(), false, &archive, &err)) << err;
  EXPECT_EQ(kxhost::GetClientStatusWord(1, 11), wordBefore);
  const std::vector<kxhost::ClientEntry> after = kxhost::ListClientEntries(1, 11);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].value, before[i].value);
  EXPECT_FALSE(LogContains("demo-pw"));
}

}  // namespace
}  // namespace federaltest

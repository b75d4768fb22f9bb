// A data folder on the embedded host with the module started on it, for the result-recording tests:
// a fixed clock in UTC, a host UI that keeps the archiving notifications' blocks, and readers for
// what the recording leaves on a client.
#pragma once

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acks/result_records.h"
#include "client_view.h"
#include "fixture.h"
#include "frame/module_context.h"
#include "host/famfile.h"
#include "host/flat_extras.h"
#include "host/host_context.h"
#include "host/host_ui.h"
#include "host_session.h"
#include "kxwefile.h"
#include "platform/clock.h"
#include "reports/result_recording.h"
#include "support/started_module.h"
#include "support/temp_folder.h"

namespace recordtest {

// Keeps the three values an archiving notification points at, while they are valid.
class NotificationUi : public RecordingHostUi {
 public:
  struct Notice {
    int message;
    long wParam;
    int32_t block[3];
  };
  void PostMainWindowMessage(int message, long wParam, long lParam) override {
    // The base class keeps its own list of messages, which other tests read, so it must still be
    // called.
    RecordingHostUi::PostMainWindowMessage(message, wParam, lParam);
    Notice n{message, wParam, {0, 0, 0}};
    // Copies twelve bytes at once, because the pointer may be dead after this call. A null pointer
    // leaves zeros, and any other value must point at three 32-bit integers.
    if (lParam) std::memcpy(n.block, reinterpret_cast<const void*>(lParam), sizeof n.block);
    notices.push_back(n);
  }
  std::vector<Notice> notices;
};

// SetUp starts the module on an empty data folder; a test then loads its clients, builds a Header
// and a Result, passes them to Record and reads back what was left on client 10/100 through the
// helpers.
class RecordingTest : public ::testing::Test {
 protected:
  // 2024-03-05 14:07:09 UTC
  static constexpr std::time_t kNow = 1709647629;
  // 2024-03-01 09:30:00 UTC
  static constexpr int32_t kDocTime = 1709285400;
  static constexpr long kFamily = 10;
  static constexpr long kClient = 100;

  void SetUp() override {
    kxhost::SetupValues values;
    values.userCode = "AB12";
    values.programKind = 1;
    values.taxYear = 2024;
    ASSERT_NO_FATAL_FAILURE(module_.Start(data_.Path(), kNow, values, &host_, &ui_));
  }

  void TearDown() override { module_.Stop(); }

  // A failed assertion ends only this helper. A caller that cannot go on without the data has to
  // wrap the call in ASSERT_NO_FATAL_FAILURE.
  void Load(const std::string& json) {
    std::string error;
    ASSERT_TRUE(kxhost::LoadFixtureText(json, &error)) << error;
  }

  // One client (10/100, "Ann Lee") with the given summary bits and record-30 bytes.
  void LoadClient(const std::string& statusBits, int byte74, int byte75, const std::string& extra = "") {
    // Both text arguments are pasted in as raw JSON: statusBits is an array such as [0, 11], and
    // extra lands after the clients array, so it must begin with a comma.
    Load(R"({"clients": [{"familyId": 10, "clientId": 100, "firstName": "Ann", "lastName": "Lee",
               "summary": {"statusBits": )" + statusBits + R"(},
               "efileRecord": {"byte74": )" + std::to_string(byte74) + R"(, "byte75": )" + std::to_string(byte75) +
         "}}]" + extra + "}");
  }

  // The word is copied in the machine's own byte order; memcpy avoids any demand on the alignment
  // of the position.
  void SetHostEventWord(uint32_t word) { std::memcpy(host_.bytes + kx::history::kHostEventWordPosition, &word, 4); }

  static kx::TransmissionHeader Header(int kind, int32_t transmissionNumber = 555) {
    kx::TransmissionHeader h;
    h.SetReturnFamily(1);
    h.SetValid(1);
    h.SetKindWord(static_cast<uint32_t>(kind));
    // More than four days before the module's clock, so a date taken from the document cannot be
    // mistaken for the current one.
    h.SetDocumentTime(kDocTime);
    h.SetTransmissionNumber(transmissionNumber);
    return h;
  }

  static kx::ReturnResult Result(int kind, int returnType, const std::string& reference = "DCN0001") {
    kx::ReturnResult r;
    r.SetKindWord(static_cast<uint32_t>(kind));
    r.SetReturnType(returnType);
    r.SetReference(reference);
    r.SetClientNumber(kClient);
    return r;
  }

  // Bits are numbered from the most significant end: 0x80000001 gives 0 and 31, and 0x00100000
  // gives 11. The list is in ascending order.
  static std::vector<unsigned> Bits(uint32_t word) {
    std::vector<unsigned> bits;
    for (unsigned b = 0; b < 32; ++b)
      if (word & (0x80000000u >> b)) bits.push_back(b);
    return bits;
  }
  std::vector<unsigned> ClientBits() const { return Bits(kxhost::GetClientStatusWord(kFamily, kClient)); }

  std::vector<unsigned char> Record30() const {
    int error = 0;
    FamHandle h = KXFlat_GetFamHandle(kFamily, 0, 0, &error);
    std::vector<unsigned char> data(65535);
    std::size_t length = 0;
    // A missing family or a failed read both end in length 0, so an empty vector means that there
    // is no record to look at.
    if (!h || !KXFlat_GetRec(h, kClient, 30, 0, data.data(), data.size(), &length, &error)) length = 0;
    if (h) KXFlat_ReleaseFamHandle(h);
    data.resize(length);
    return data;
  }

  // -1: the jurisdiction's lock was never set or cleared.
  int Lock(int jurisdiction) const {
    // Returns 1 for a lock that is set and 0 for one that was cleared, which keeps a cleared lock
    // apart from one never touched.
    for (const auto& l : kxhost::ListPrintQueueLocks(kFamily, kClient))
      if (l.jurisdiction == jurisdiction) return l.locked ? 1 : 0;
    return -1;
  }

  // The client's entries as "keyword=value" lines, in-group entries prefixed by their group.
  std::vector<std::string> Entries(int fromKeyword = 1000) const {
    // Builds lines such as "[12502] text" for a group occurrence, "16487=text" for a plain entry
    // and the same form indented by two blanks inside a group. The lower bound applies to an
    // entry's own keyword, not to that of its group.
    std::vector<std::string> out;
    for (const auto& e : kxhost::ListClientEntries(kFamily, kClient)) {
      if (e.keyword < fromKeyword) continue;
      std::string line = e.isGroupOccurrence ? "[" + std::to_string(e.keyword) + "] " + e.value
                         : e.groupKeyword ? "  " + std::to_string(e.keyword) + "=" + e.value
                                          : std::to_string(e.keyword) + "=" + e.value;
      out.push_back(line);
    }
    return out;
  }

  bool Record(const kx::ReturnResult& r, const kx::TransmissionHeader& h, int year = 2024, int* err = nullptr) {
    return kx::RecordReturnResult(&r, &h, year, err);
  }

  // Members are destroyed in reverse order, so the module goes first, while the folder, host and
  // UI that it was started with still exist.
  kxtest::TempFolder data_;
  HostContext host_;
  NotificationUi ui_;
  kxtest::StartedModule module_;
};

}  // namespace recordtest

// A T1 data folder with clients and incoming documents written the way the authorities and the
// transmitters write them, and a snapshot of everything that processing them may change (clients,
// host events, archive index and data file, applied marks, what is left in E_IN), for the
// exactly-once tests.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acks/archive.h"
#include "acks/archive_format.h"
#include "acks/record_fields.h"
#include "acks/result_records.h"
#include "client_view.h"
#include "database.h"
#include "frame/archive_incoming.h"
#include "frame/outgoing_files.h"
#include "host/host_events.h"
#include "host/progress.h"
#include "host_session.h"
#include "platform/files.h"
#include "reports/recording_fixture.h"
#include "transport/encoding.h"

namespace inbox {

using Strings = std::vector<std::string>;

constexpr int32_t kTransmission = 240100042;

// An ISA segment with its fixed widths (element separator at 3 and 103, terminator at 105).
inline std::string Isa() {
  return "ISA*00*          *00*          *ZZ*CRARECEIVER    *ZZ*KELVOSENDER    *240105*1200*U*00401*000000001*0*P*:~";
}

// The reference a federal 151 set carries in its BTI segment: the client number from its 6th character.
inline std::string Reference(long client) {
  char text[16];
  std::snprintf(text, sizeof text, "DCN12%05ld", client);
  return text;
}

struct Answer {
  long client;
  bool accepted;
  std::string pbi = "PBI*E123*Schedule 50 is missing*see guide";  // a rejection's error segment
};

// One 151 set per answer, numbered from `firstControl`.
inline Strings Sets151(const std::vector<Answer>& answers, int firstControl = 1) {
  Strings seg;
  int control = firstControl;
  for (const Answer& a : answers) {
    const std::string st = std::to_string(control++);
    Strings set = {"ST*151*" + st, "BTI*13*151*ZZ*CRA*20240106*0900*ZZ*" + Reference(a.client),
                   std::string("BTA*") + (a.accepted ? "AT" : "RJ") + "*20240106"};
    if (!a.accepted) set.push_back(a.pbi);
    set.push_back("SE*" + std::to_string(set.size() + 1) + "*" + st);
    seg.insert(seg.end(), set.begin(), set.end());
  }
  return seg;
}

// A functional group around sets (`sets` counted by their ST segments).
inline Strings Group(const Strings& sets, int32_t number = kTransmission) {
  Strings seg = {"GS*AG*CCRAADRC000001*KELVO*20240106*0900*00000017*X*004010"};
  seg.insert(seg.end(), sets.begin(), sets.end());
  long count = 0;
  for (const auto& s : sets) count += s.rfind("ST*", 0) == 0;
  seg.push_back("REF*X7*" + std::to_string(number));
  seg.push_back("GE*" + std::to_string(count) + "*17");
  return seg;
}

// An interchange of groups; `segments` are joined with "~" and CR LF.
inline std::string Interchange(const std::vector<Strings>& groups) {
  std::string text = Isa() + "\r\n";
  for (const auto& g : groups)
    for (const auto& s : g) text += s + "~\r\n";
  return text + "IEA*" + std::to_string(groups.size()) + "*000000001~\r\n";
}

inline std::string Edi151(const std::vector<Answer>& answers, int32_t number = kTransmission) {
  return Interchange({Group(Sets151(answers), number)});
}

// A transmission summary line accepting transmission `number` of `returns` returns.
inline std::string SummaryLine(int32_t number, int returns) {
  std::string line(97, ' ');
  const std::string n = std::to_string(number);
  line.replace(10 - n.size(), n.size(), n);
  line.replace(24, 6, "240105");
  line.replace(31, 6, "143000");
  line.replace(38, 2, "ZZ");
  line.replace(41, 15, "CCRAADRC0000001");
  char count[16];
  std::snprintf(count, sizeof count, "%010d", returns);
  line.replace(83, 10, count);
  return line + "D11: EDI transaction has been accepted\r\n";
}

// A length-prefixed record: 4 digits of L, `body` padded to L-4 characters, CR LF.
inline std::string LengthRecord(int length, std::string body) {
  body.resize(static_cast<std::size_t>(length - 4), ' ');
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04d", length);
  return digits + body + "\r\n";
}

// An e-file acknowledgement (kind 4) whose header announces `announced` returns; one return record per
// client (error code 000123 when rejected).
inline std::string EfileAck(const std::vector<Answer>& answers, int announced) {
  std::string header(133, ' ');
  header.replace(0, 2, "01");
  header.replace(24, 10, "0240100043");
  header.replace(34, 8, "20240105");
  header.replace(42, 6, "093015");
  char counts[16];
  std::snprintf(counts, sizeof counts, "%04d", announced);
  header.replace(59, 4, counts);
  std::string text = LengthRecord(137, header);
  for (const Answer& a : answers) {
    char client[16];
    std::snprintf(client, sizeof client, "%08ld", a.client);
    std::string body = "  AB123" + std::string(client) + "TREMBLAY";
    body.resize(84, ' ');
    text += LengthRecord(a.accepted ? 88 : 94, body + (a.accepted ? "" : "000123"));
  }
  return text;
}

// A result file the SOAP transmitters write: one return, tax year 2024.
inline std::string ResultFile(long client, bool accepted, int32_t number = 100) {
  kx::TransmissionHeader h;
  h.SetReturnFamily(1);
  h.SetValid(1);
  h.SetKindWord(kx::kDocSoapResult);
  h.SetDocumentTime(1709285400);
  h.SetTransmissionNumber(number);
  h.SetTaxYear(2024);
  h.SetAcceptedCount(accepted ? 1 : 0);
  kx::ReturnResult r;
  r.SetKindWord(kx::kDocSoapResult);
  r.SetReturnType(1);
  r.SetReference("REF" + std::to_string(client));
  r.SetClientNumber(static_cast<int32_t>(client));
  if (!accepted) r.AddError("E100", "Rejected for a reason");
  return kx::EncodeResultFile("SOAP", h, r);
}

// Clients `first`..`last`, each in a family of its own number, with a record 30 and no status bits.
inline std::string ClientsFixture(long first, long last) {
  std::string json = R"({"clients": [)";
  for (long c = first; c <= last; ++c) {
    if (c != first) json += ",";
    json += R"({"familyId": )" + std::to_string(c) + R"(, "clientId": )" + std::to_string(c) +
            R"(, "firstName": "Client", "lastName": "N)" + std::to_string(c) +
            R"(", "summary": {"statusBits": []}, "efileRecord": {"byte74": 0, "byte75": 0}})";
  }
  return json + "]}";
}

// Whether the data file walks front to back: every record whole, each trailer naming its header.
inline std::string DataFileWalk(const std::string& path) {
  const std::string bytes = kx::platform::FileExists(path) ? kx::platform::ReadFile(path) : std::string();
  std::size_t pos = 0;
  int records = 0;
  while (pos < bytes.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + pos;
    if (bytes.size() - pos < kx::archive::kHeaderSize + kx::archive::kTrailerSize ||
        kx::records::GetU32(p) != kx::archive::kHeaderSize)
      return "torn at " + std::to_string(pos);
    const std::size_t n = static_cast<std::size_t>(kx::records::GetI32(p + kx::archive::kLength2Offset));
    const std::size_t end = pos + kx::archive::kHeaderSize + n + kx::archive::kTrailerSize;
    if (end > bytes.size() ||
        kx::records::GetI32(reinterpret_cast<const unsigned char*>(bytes.data()) + end - 4) != static_cast<int32_t>(pos))
      return "torn at " + std::to_string(pos);
    pos = end;
    ++records;
  }
  return std::to_string(records) + " whole records, " +
         kx::HexLower(kx::Sha256(bytes)).substr(0, 16);
}

// Everything the processing of E_IN may change in the open data folder, as text to compare.
inline std::string Snapshot() {
  std::string out;
  for (const auto& c : kxhost::ListClients()) {
    char head[64];
    std::snprintf(head, sizeof head, "client %ld/%ld bits %08x\n", c.familyId, c.clientId,
                  kxhost::GetClientStatusWord(c.familyId, c.clientId));
    out += head;
    int error = 0;
    FamHandle h = KXFlat_GetFamHandle(c.familyId, 0, 0, &error);
    std::vector<unsigned char> rec(65535);
    std::size_t length = 0;
    if (h && KXFlat_GetRec(h, c.clientId, 30, 0, rec.data(), rec.size(), &length, &error))
      out += "  record 30: " + kx::HexLower(std::string_view(reinterpret_cast<const char*>(rec.data()), length)) + "\n";
    if (h) KXFlat_ReleaseFamHandle(h);
    for (const auto& e : kxhost::ListClientEntries(c.familyId, c.clientId))
      if (e.keyword >= 1000) out += "  " + std::to_string(e.keyword) + "=" + e.value + "\n";
    for (const auto& l : kxhost::ListPrintQueueLocks(c.familyId, c.clientId))
      out += "  lock " + std::to_string(l.jurisdiction) + "=" + std::to_string(l.locked) + "\n";
  }
  for (const auto& e : kxhost::ListHostEvents(-1))
    out += "event " + std::to_string(e.clientId) + " " + kx::HexLower(kx::Sha256(e.bytes)).substr(0, 16) + "\n";
  {
    kx::CEfileArchive a;
    if (a.Open(kx::ArchiveDataPath().c_str(), kx::ArchiveIndexPath().c_str())) {
      unsigned char rec[kx::archive::kIndexRecordSize];
      int status = 0;
      for (int rc = a.GetFixedFirst(false, rec, 0, &status); rc == 0; rc = a.GetFixedNext(true, rec, 0, &status))
        out += "index " + kx::HexLower(std::string_view(reinterpret_cast<const char*>(rec), sizeof rec)) + "\n";
    }
  }
  out += "data file: " + DataFileWalk(kx::ArchiveDataPath()) + "\n";
  try {
    kxhost::Statement q(kxhost::CurrentDatabase(), "SELECT mark FROM applied_marks ORDER BY mark");
    while (q.Step()) out += "applied " + q.ColumnText(0) + "\n";
  } catch (const kxhost::DbError&) {
    out += "no applied marks\n";
  }
  for (const auto& name : kx::platform::FindFiles(kx::IncomingFolder(), "*")) out += "left in E_IN: " + name + "\n";
  return out;
}

// A recording test folder with helpers to process E_IN and to keep and restore the folder's state.
class IncomingFolderTest : public recordtest::RecordingTest {
 protected:
  void Put(const std::string& name, const std::string& bytes) {
    kx::platform::WriteFileAtomic(kx::IncomingFolder() + name, bytes);
  }

  bool ProcessIncoming() {
    bool cancel = false;
    return kx::ArchiveAndProcessIncoming(&window_, &cancel);
  }

  // The database, E_IN and the program folder as they are now.
  void Keep() {
    namespace fs = std::filesystem;
    fs::remove_all(kept_.Path() + "copy");
    fs::create_directories(kept_.Path() + "copy");
    for (const char* part : {"kxhost.db", "E_IN", "T1"})
      fs::copy(data_.Path() + part, kept_.Path() + "copy/" + part, fs::copy_options::recursive);
  }

  // Back to what Keep() saw, with the database closed meanwhile.
  void Restore() {
    namespace fs = std::filesystem;
    kxhost::CloseDataFolder();
    for (const char* part : {"kxhost.db", "kxhost.db-journal", "E_IN", "T1"}) fs::remove_all(data_.Path() + part);
    for (const char* part : {"kxhost.db", "E_IN", "T1"})
      fs::copy(kept_.Path() + "copy/" + part, data_.Path() + part, fs::copy_options::recursive);
    std::string error;
    ASSERT_TRUE(kxhost::OpenDataFolder(data_.Path(), &error)) << error;
  }

  CBatchProgressDlg window_;
  kxtest::TempFolder kept_;
};

}  // namespace inbox

// The growth measurements of scripts/bench: how a path's cost follows the size of its work, or of
// the data folder it works in. One job a run; each prints its own figures as NAME=VALUE, the time
// of the measured work alone (making the data is left out) and what it wrote.
//
//   kxcost_driver import MEMBERS PRESENT  one file of MEMBERS members into a folder of PRESENT
//                                         clients (made by an import first); seconds, and
//                                         matched= the members found already present
//   kxcost_driver import1 PRESENT FILES   FILES one-member files, one at a time, into a folder of
//                                         PRESENT clients; seconds= the median of one file
//   kxcost_driver read CLIENTS            every client of a folder made by an import read as the
//                                         desk's first view reads it (index record, summary
//                                         record); seconds, and commits= the commits made meanwhile
//   kxcost_driver report DOCUMENTS        the report of every document of an archive of DOCUMENTS;
//                                         seconds, commits, reported
//   kxcost_driver fixture FILE CLIENTS    writes a fixture of CLIENTS clients (names, SIN, ten
//                                         keywords and a history entry each)
//   kxcost_driver folder DIR DOCUMENTS EVENTS
//                                         makes data folder DIR with DOCUMENTS archived documents
//                                         and EVENTS audit events, for the whole-process figures
//
// Exit status: 0 when the job was done, 1 when it failed, 2 for a usage error.
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "acks/archive.h"
#include "acks/readers.h"
#include "acks/result_records.h"
#include "frame/module_context.h"
#include "frame/outgoing_files.h"
#include "host/apply_unit.h"
#include "host/audit.h"
#include "host/client_index.h"
#include "host/host_context.h"
#include "host/host_ui.h"
#include "host/kwupdater.h"
#include "host/progress.h"
#include "host/summary.h"
#include "client_view.h"
#include "host_session.h"
#include "import/client_import.h"
#include "kxwefile.h"
#include "platform/files.h"
#include "reports/transmission_list.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int Usage() {
  std::fprintf(stderr,
               "usage: kxcost_driver import MEMBERS PRESENT | import1 PRESENT FILES | read CLIENTS | "
               "report DOCUMENTS | fixture FILE CLIENTS | folder DIR DOCUMENTS EVENTS\n");
  return 2;
}

// A family file of `members` members numbered from `first`: names, a SIN and five keywords each.
std::string FamilyFile(int first, int members) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZarvoXMLInterface><Family TaxYear=\"2024\">\n";
  for (int m = first; m < first + members; ++m) {
    const std::string n = std::to_string(m);
    xml += "<ClientInfo><KeyWordUpdates>";
    xml += "<KeyWordPair><Name>105</Name><Value>First" + n + "</Value></KeyWordPair>";
    xml += "<KeyWordPair><Name>106</Name><Value>Last" + n + "</Value></KeyWordPair>";
    xml += "<KeyWordPair><Name>107</Name><Value>" + std::to_string(100000000 + m) + "</Value></KeyWordPair>";
    for (int k = 0; k < 5; ++k)
      xml += "<KeyWordPair><Name>" + std::to_string(2000 + k) + "</Name><Value>value " + n + "</Value></KeyWordPair>";
    xml += "</KeyWordUpdates></ClientInfo>\n";
  }
  return xml + "</Family></ZarvoXMLInterface>\n";
}

// A data folder in a temporary folder with the module started on it; removed at the end.
class Folder {
 public:
  explicit Folder(const std::string& at = "") {
    if (at.empty()) {
      std::string pattern = "/tmp/kxcost-XXXXXX";
      if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
      root_ = pattern + "/";
      data_ = root_ + "data/";
    } else {
      data_ = at;
    }
    std::string error;
    if (!kxhost::InitDataFolder(data_, kxhost::SetupValues{}, &error)) throw std::runtime_error(error);
    fd_ = open(kxhost::SetupFilePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("the setup file cannot be opened");
    InitEfileDLL(fd_, &host_);
    SetHostUi(&ui_);
    kx::ImportWindowHooks hooks;
    hooks.closingWait = [](CBatchProgressDlg& window, void*) { window.Destroy(); };
    kx::SetImportWindowHooks(hooks);
  }
  ~Folder() {
    kx::SetImportWindowHooks(kx::ImportWindowHooks{});
    SetHostUi(nullptr);
    close(fd_);
    kxhost::CloseDataFolder();
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Imports one file of `members` members numbered from `first`; its seconds.
  double Import(int first, int members) {
    const std::string file = (root_.empty() ? data_ : root_) + "family.xml";
    kx::platform::WriteFileAtomic(file, FamilyFile(first, members));
    ui_.fileSelections.push_back({file});
    const auto start = Clock::now();
    if (!OstvaleClientImport(fd_)) throw std::runtime_error("the import was cancelled");
    const double seconds = Since(start);
    if (kx::platform::FileExists(file)) throw std::runtime_error("the import left its file");
    return seconds;
  }

 private:
  std::string root_, data_;
  int fd_ = -1;
  HostContext host_;
  RecordingHostUi ui_;
};

// Counts the commits of the host's connection while it lives.
class CommitCount {
 public:
  CommitCount() { sqlite3_commit_hook(kxhost::CurrentDatabase(), &CommitCount::Hook, &count_); }
  ~CommitCount() { sqlite3_commit_hook(kxhost::CurrentDatabase(), nullptr, nullptr); }
  int Count() const { return count_; }

 private:
  static int Hook(void* count) {
    ++*static_cast<int*>(count);
    return 0;
  }
  int count_ = 0;
};

int Import(int members, int present) {
  Folder folder;
  if (present > 0) folder.Import(0, present);
  // The new members take the numbers of the present ones from the middle on, so half of them are
  // found (by their SIN) and half are not.
  const double seconds = folder.Import(present / 2, members);
  std::printf("seconds=%.6f members=%d present=%d\n", seconds, members, present);
  return 0;
}

int ImportOne(int present, int files) {
  Folder folder;
  if (present > 0) folder.Import(0, present);
  std::vector<double> times;
  for (int f = 0; f < files; ++f) times.push_back(folder.Import(present + f, 1));
  std::sort(times.begin(), times.end());
  std::printf("seconds=%.6f present=%d files=%d\n", times[times.size() / 2], present, files);
  return 0;
}

int Read(int clients) {
  Folder folder;
  folder.Import(0, clients);
  std::vector<long> numbers;
  for (const auto& c : kxhost::ListClients()) numbers.push_back(c.clientId);
  CommitCount commits;
  const int64_t changesBefore = sqlite3_total_changes64(kxhost::CurrentDatabase());
  const auto start = Clock::now();
  long seen = 0;
  for (const long number : numbers) {
    CSumRec summary;
    if (GetBestSumRec(number, &summary) == KXS_OK) ++seen;
  }
  const double seconds = Since(start);
  if (seen != clients) throw std::runtime_error("not every client's summary record could be read");
  std::printf("seconds=%.6f commits=%d changes=%lld clients=%d\n", seconds, commits.Count(),
              static_cast<long long>(sqlite3_total_changes64(kxhost::CurrentDatabase()) - changesBefore), clients);
  return 0;
}

// Archives `documents` result files (one unit for all of them) and records `events` audit events.
void FillArchive(int documents, int events) {
  kx::CEfileArchive archive;
  if (!archive.Open(kx::ArchiveDataPath().c_str(), kx::ArchiveIndexPath().c_str()))
    throw std::runtime_error("the archive cannot be opened");
  CHostUnit unit;
  std::string error;
  CBtrv* files[] = {&archive};
  if (!unit.Begin(files, 1, &error)) throw std::runtime_error(error);
  for (int d = 0; d < documents; ++d) {
    kx::TransmissionHeader h;
    h.SetReturnFamily(1);
    h.SetValid(1);
    h.SetKindWord(kx::kDocSoapResult);
    h.SetDocumentTime(1709285400 + d);
    h.SetTransmissionNumber(100 + d);
    h.SetTaxYear(2024);
    h.SetAcceptedCount(d % 5 != 0 ? 1 : 0);
    kx::ReturnResult r;
    r.SetKindWord(kx::kDocSoapResult);
    r.SetReturnType(1);
    r.SetReference("REF" + std::to_string(1000 + d));
    r.SetClientNumber(1000 + d);
    if (d % 5 == 0) r.AddError("E100", "Rejected for a reason");
    const std::string text = kx::EncodeResultFile("SOAP", h, r);
    kx::CMemFileRdr source;
    source.Attach(text.data(), static_cast<int>(text.size()), "result.txt");
    int id = 0;
    int err = 0;
    if (!archive.AddDocument(&source, &h, &id, &err)) throw std::runtime_error("a document could not be archived");
  }
  for (int e = 0; e < events; ++e)
    KXAudit_RecordEvent(3000 + e % 7, 1 + e % 100, 1 + e % 1000, 0, 0,
                        ("Return transmitted, confirmation " + std::to_string(900000 + e)).c_str());
  if (!unit.Commit(&error)) throw std::runtime_error(error);
}

int Report(int documents) {
  Folder folder;
  FillArchive(documents, 0);
  kx::TransmissionList list;
  if (!list.Open()) throw std::runtime_error(list.OpenProblem());
  std::vector<int> rows;
  for (int i = 0; i < list.RowCount(); ++i) rows.push_back(i);
  const std::string path = kxhost::CurrentDataFolder() + "report";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("the report file cannot be created");
  CommitCount commits;
  int reported = 0;
  const auto start = Clock::now();
  const bool ok = list.GenerateReport(rows, fd, &reported);
  const double seconds = Since(start);
  ::close(fd);
  if (!ok) throw std::runtime_error("the report could not be made");
  std::printf("seconds=%.6f commits=%d reported=%d documents=%d\n", seconds, commits.Count(), reported, documents);
  return 0;
}

int MakeFolder(const std::string& dir, int documents, int events) {
  Folder folder(dir);
  FillArchive(documents, events);
  return 0;
}

int WriteFixture(const std::string& path, int clients) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) throw std::runtime_error("cannot write " + path);
  std::fputs("{\"setup\": {\"taxYear\": 2024},\n \"clients\": [\n", out);
  for (int c = 1; c <= clients; ++c) {
    std::fprintf(out,
                 "  {\"familyId\": %d, \"clientId\": %d, \"firstName\": \"Jos\u00e9e\", \"lastName\": \"Client %d\", "
                 "\"sin\": \"%09d\", \"keywords\": [",
                 c, c, c, 100000000 + c);
    for (int k = 0; k < 10; ++k) std::fprintf(out, "%s[%d, \"value %d of %d\"]", k ? ", " : "", 2000 + k, k, c);
    std::fprintf(out,
                 "], \"groups\": [{\"group\": 12502, \"row\": 3, \"text\": \"01-03-2024 transmitted\", "
                 "\"keywords\": [[12346, \"CONF%d\"]]}]}%s\n",
                 c, c < clients ? "," : "");
  }
  std::fputs("]}\n", out);
  return std::fclose(out) == 0 ? 0 : 1;
}

int Number(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end && *end == '\0' && value >= 0 && value < 10000000 ? static_cast<int>(value) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string job = argv[1];
  try {
    if (job == "import" && argc == 4 && Number(argv[2]) > 0 && Number(argv[3]) >= 0)
      return Import(Number(argv[2]), Number(argv[3]));
    if (job == "import1" && argc == 4 && Number(argv[2]) >= 0 && Number(argv[3]) > 0)
      return ImportOne(Number(argv[2]), Number(argv[3]));
    if (job == "read" && argc == 3 && Number(argv[2]) > 0) return Read(Number(argv[2]));
    if (job == "report" && argc == 3 && Number(argv[2]) > 0) return Report(Number(argv[2]));
    if (job == "fixture" && argc == 4 && Number(argv[3]) > 0) return WriteFixture(argv[2], Number(argv[3]));
    if (job == "folder" && argc == 5 && Number(argv[3]) >= 0 && Number(argv[4]) >= 0)
      return MakeFolder(argv[2], Number(argv[3]), Number(argv[4]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kxcost_driver %s: %s\n", job.c_str(), e.what());
    return 1;
  }
  return Usage();
}

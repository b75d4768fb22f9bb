// The interchanges and data folders the 151 measurements share: the benchmark of the processing and
// the whole-process driver that scripts/bench runs against another reader.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "acks/archive.h"
#include "acks/dispatch.h"
#include "fixture.h"
#include "frame/module_context.h"
#include "frame/outgoing_files.h"
#include "host/host_context.h"
#include "host_session.h"
#include "kxwefile.h"

namespace kxbench {

inline constexpr int kClients = 1000;
inline constexpr long kFirstClient = 1001;
inline constexpr long kTransmission = 240100042;

inline std::string Isa() {
  return "ISA*00*          *00*          *ZZ*CRARECEIVER    *ZZ*KELVOSENDER    *240105*1200*U*00401*000000001*0*P*:~";
}

// A 15-character reference whose characters from the 6th give the client number.
inline std::string Reference(long client) {
  char text[32];
  std::snprintf(text, sizeof text, "24AB1%010ld", client);
  return text;
}

// The 151 (family 1 or 3) of `returns` returns; a rejected one has an error with a long
// explanation. Family 1 sets carry their reference, names and amounts; family 3 sets only the
// number of the 813 set they answer. Written segment by segment, so the benchmark itself never holds
// the interchange.
inline void Write151(const std::string& path, int returns, int family) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << Isa() << "\r\n";
  out << "GS*AG*" << (family == 3 ? "GCRCCETT2ABCDE" : "CCRAADRC000001") << "*KELVO*20240105*1200*00000017*X*004010~\r\n";
  out << "BTI*13*151*ZZ*CRA*20240105*1200*ZZ*SEC151*ZZ*X*ZZ*CONF1234567~\r\n";
  const std::string names = std::string("TREMBLAY") + std::string(22, ' ') + "JEAN" + std::string(26, ' ');
  for (int i = 0; i < returns; ++i) {
    const long client = kFirstClient + i % kClients;
    const bool rejected = i % 4 == 3;
    const std::string st = std::to_string(i + 1);
    int segments = 4;
    out << "ST*151*" << st << "~\r\n"
        << "BTA*" << (rejected ? "RJ" : "AT") << "*20240105~\r\n"
        << "REF*43*" << st << "~\r\n";
    if (family != 3) {
      out << "BTI*T1*151*47*T1*20240105*KELVO*24*" << Reference(client) << "~\r\n"
          << "IN2*05*TREMBLAY~\r\nIN2*02*JEAN~\r\n"
          << "REF*ZZ**" << names << "~\r\n"
          << "TIA*484*" << 1000 + i << "~\r\nTIA*485*" << 2000 + i << "~\r\n";
      segments += 6;
    }
    if (rejected) {
      out << "PBI*E" << 100 + i % 50 << "*The return was rejected*Schedule 1 line 42 does not match*"
          << "See the guide for the corrections to make before sending it again~\r\n";
      ++segments;
    }
    out << "SE*" << segments << "*" << st << "~\r\n";
  }
  out << "REF*X7*" << kTransmission << "~\r\nGE*" << returns << "*17~\r\nIEA*1*000000001~\r\n";
}

// The corporate 813 (family 3) the module sent: set i carries the return of the i-th client.
inline void Write813(const std::string& path, int returns) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << Isa() << "\r\n" << "GS*FR*KELVO*GCRCCETT2*20240105*1200*" << kTransmission << "*X*004010~\r\n";
  for (int i = 0; i < returns; ++i) {
    const std::string st = std::to_string(i + 1);
    char reference[40];
    std::snprintf(reference, sizeof reference, "BN100000001RC0001-2024%05ld", kFirstClient + i % kClients);
    out << "ST*813*" << st << "~\r\nBTI*T6*813*47*T2*20240105*KELVO*24*SEC813~\r\nTRN*1*" << reference
        << "~\r\nN1*CQ*TREMBLAY HOLDINGS INC~\r\nSE*5*" << st << "~\r\n";
  }
  out << "GE*" << returns << "*" << kTransmission << "~\r\nIEA*1*000000001~\r\n";
}

// A field of /proc/self/status in KiB; -1 when it cannot be read.
inline long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

// Resets the peak resident size to the current one.
inline bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

inline std::string MakeTempFolder() {
  std::string pattern = "/tmp/kxbench-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  return pattern + "/";
}

inline std::string ClientsFixture(bool withClients) {
  std::string json = R"({"clients": [)";
  for (int c = 0; withClients && c < kClients; ++c) {
    const std::string id = std::to_string(kFirstClient + c);
    json += std::string(c ? "," : "") + R"({"familyId": )" + id + R"(, "clientId": )" + id +
            R"(, "firstName": "Jean", "lastName": "Tremblay", "summary": {"statusBits": [8]},
                "efileRecord": {"byte74": 0, "byte75": 3}})";
  }
  return json + "]}";
}

// One data folder with the module started on it, the clients in it and the year's archive open.
class StartedFolder {
 public:
  bool Start(const std::string& clients, std::string* error) {
    root_ = MakeTempFolder();
    if (!kxhost::InitDataFolder(root_ + "data/", kxhost::SetupValues{}, error)) return false;
    fd_ = open(kxhost::SetupFilePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) InitEfileDLL(fd_, &host_);
    if (fd_ < 0 || kx::Context().dataFolder[0] == '\0') {
      *error = "the module did not start";
      return false;
    }
    if (!kxhost::LoadFixtureText(clients, error)) return false;
    archive_ = std::make_unique<kx::CEfileArchive>();
    if (!archive_->Open(kx::ArchiveDataPath().c_str(), kx::ArchiveIndexPath().c_str())) {
      *error = "the archive cannot be opened";
      return false;
    }
    return true;
  }
  ~StartedFolder() {
    archive_.reset();
    if (fd_ >= 0) close(fd_);
    kxhost::CloseDataFolder();
    kx::Context() = kx::ModuleContext{};
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }
  bool Archive(const std::string& file, int* err) { return archive_->AddDocumentFile(file.c_str(), err); }
  // Puts a copy of `file` into E_IN and processes it as the batch's end step does.
  bool ProcessCopy(const std::string& file, int* err) {
    const std::string incoming = kx::IncomingFolder() + "KX&&ACK.151";
    std::filesystem::copy_file(file, incoming, std::filesystem::copy_options::overwrite_existing);
    return kx::ProcessIncomingFile(incoming.c_str(), true, archive_.get(), err);
  }
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
  int fd_ = -1;
  HostContext host_;
  std::unique_ptr<kx::CEfileArchive> archive_;
};

}  // namespace kxbench

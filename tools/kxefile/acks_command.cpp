#include "acks_command.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "acks/archive.h"
#include "acks/archive_format.h"
#include "acks/readers.h"
#include "acks/result_records.h"
#include "commands.h"
#include "frame/archive_incoming.h"
#include "frame/outgoing_files.h"
#include "host/progress.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace kxefile {

int RunAcks(const std::string& folder) {
  if (!StartHostAndModule(folder)) return 1;
  CBatchProgressDlg window;
  window.EchoTo(stdout);
  bool cancel = false;
  const bool ok = kx::ArchiveAndProcessIncoming(&window, &cancel);
  if (cancel) return 2;
  return ok ? 0 : 1;
}

int RunArchive(const std::string& folder, int extractId, const std::string& outFile) {
  if (!StartHostAndModule(folder)) return 1;
  kx::CEfileArchive archive;
  if (!archive.Open(kx::ArchiveDataPath().c_str(), kx::ArchiveIndexPath().c_str())) {
    std::fprintf(stderr, "%s\n", archive.OpenProblem().c_str());
    return 1;
  }
  unsigned char rec[kx::archive::kIndexRecordSize];
  int status = 0;
  if (extractId > 0) {
    if (archive.ReadFixed(rec, extractId, &status) != 0) {
      std::fprintf(stderr, "no archived document %d\n", extractId);
      return 3;
    }
    const auto r = kx::ArchiveIndexRecord::Decode(rec);
    kx::CArchFileRdr* raw = nullptr;
    archive.OpenReader(&raw);
    std::unique_ptr<kx::CArchFileRdr> src(raw);
    if (!src || !src->Select(r.recordOffset)) {
      std::fprintf(stderr, "archived document %d cannot be read\n", extractId);
      return 3;
    }
    int fd = -1;
    try {
      fd = kx::platform::CreatePrivateFile(outFile);
    } catch (const kx::platform::FileError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 4;
    }
    char buf[32768];
    int got = 0;
    int err = 0;
    bool written = true;
    while (written && src->Read(buf, sizeof buf, &got, &err)) written = ::write(fd, buf, static_cast<std::size_t>(got)) == got;
    written = written && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) return 4;
    std::printf("document %d (%d bytes) written to %s\n", extractId, src->Length(), outFile.c_str());
    return 0;
  }
  std::printf("%-6s %-11s %-6s %-4s %-10s %-6s %s\n", "id", "transm.", "status", "kind", "date", "sender", "offset");
  for (int rc = archive.GetFixedFirst(false, rec, 0, &status); rc == 0; rc = archive.GetFixedNext(true, rec, 0, &status)) {
    const auto r = kx::ArchiveIndexRecord::Decode(rec);
    char date[16] = "-";
    const std::time_t when = r.documentTime;
    std::tm tm{};
    if (r.documentTime > 0 && localtime_r(&when, &tm)) std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    std::printf("%-6d %-11d %-6d %-4d %-10s %-6s %d\n", r.id, r.transmissionNumber, r.status, r.Kind(), date,
                r.sender.c_str(), r.recordOffset);
  }
  return 0;
}

}  // namespace kxefile

#include "frame/archive_incoming.h"

#include <string>
#include <vector>

#include "acks/archive.h"
#include "acks/dispatch.h"
#include "acks/result_records.h"
#include "frame/batch_log.h"
#include "frame/outgoing_files.h"
#include "host/progress.h"
#include "platform/files.h"

namespace kx {

void RemoveStaleIncomingTemps(CBatchProgressDlg* window) {
  for (const std::string& name : RemoveStaleResultTemps(IncomingFolder())) {
    if (window) window->PostToLog(name + ": removed from E_IN, left by a run that ended while it was being written.");
  }
}

bool ArchiveAndProcessIncoming(CBatchProgressDlg* window, bool* cancelFlag) {
  RemoveStaleIncomingTemps(window);
  CEfileArchive archive;
  if (!archive.Open(ArchiveDataPath().c_str(), ArchiveIndexPath().c_str())) {
    if (window) window->PostToLog("The e-file archive cannot be used: " + archive.OpenProblem() + ".");
    return false;
  }
  if (!archive.RepairNote().empty() && window) window->PostToLog(archive.RepairNote() + ".");

  const std::string out = OutgoingFolder();
  for (const std::string& name : platform::FindFiles(out, kSentFilesPattern)) {
    if (CancelRequested(window, cancelFlag)) return false;
    const std::string path = platform::JoinPath(out, name);
    int err = 0;
    // Deleted only once its archive record and index record are on disk.
    if (!archive.AddDocumentFile(path.c_str(), &err)) {
      if (window) window->PostToLog(name + ": not archived (error " + std::to_string(err) + "), kept in E_OUT.");
      continue;
    }
    if (!platform::RemoveFile(path) && window) window->PostToLog(name + ": archived but could not be deleted.");
  }

  if (DoNotProcessAcks()) return true;

  // Many files a unit: a batch's hundreds of result files cost a few commits, not one each.
  const std::string in = IncomingFolder();
  std::vector<std::string> paths;
  for (const std::string& name : platform::FindFiles(in, kIncomingFilesPattern))
    paths.push_back(platform::JoinPath(in, name));
  bool cancelled = false;
  ProcessIncomingFiles(paths, &archive, window, [&] { return cancelled = CancelRequested(window, cancelFlag); });
  return !cancelled;
}

}  // namespace kx

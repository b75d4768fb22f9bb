#include "frame/archive_incoming.h"

#include <string>

#include "acks/archive.h"
#include "acks/dispatch.h"
#include "frame/batch_log.h"
#include "frame/outgoing_files.h"
#include "host/progress.h"
#include "platform/files.h"

namespace kx {

bool ArchiveAndProcessIncoming(CBatchProgressDlg* window, bool* cancelFlag) {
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

  const std::string in = IncomingFolder();
  for (const std::string& name : platform::FindFiles(in, kIncomingFilesPattern)) {
    if (CancelRequested(window, cancelFlag)) return false;
    const std::string path = platform::JoinPath(in, name);
    int err = 0;
    if (!ProcessIncomingFile(path.c_str(), true, &archive, &err, window) && window)
      window->PostToLog(name + ": not processed (error " + std::to_string(err) + "), kept in E_IN.");
  }
  return true;
}

}  // namespace kx

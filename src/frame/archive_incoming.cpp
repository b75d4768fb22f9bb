/*
 * Moves sent files from E_OUT into the year's archive and hands the answer files in E_IN, with
 * that same open archive, to the acknowledgement processing. Both processing steps end in one
 * shared E_IN pass, and their false result means an unusable archive or a cancel, not a single
 * file that failed. A separate scan only reads E_IN and picks out the acceptances still lying
 * there.
 */
#include "frame/archive_incoming.h"

#include <string>
#include <vector>

#include "acks/archive.h"
#include "acks/dispatch.h"
#include "acks/result_records.h"
#include "frame/batch_answers.h"
#include "frame/batch_log.h"
#include "frame/outgoing_files.h"
#include "host/progress.h"
#include "platform/files.h"

namespace kx {
namespace {

// A failed open is logged and ends the caller's step; a repair is only reported, and the repaired
// archive is used.
bool OpenYearArchive(CEfileArchive* archive, CBatchProgressDlg* window) {
  if (!archive->Open(ArchiveDataPath().c_str(), ArchiveIndexPath().c_str())) {
    if (window) window->PostToLog("The e-file archive cannot be used: " + archive->OpenProblem() + ".");
    return false;
  }
  if (!archive->RepairNote().empty() && window) window->PostToLog(archive->RepairNote() + ".");
  return true;
}

// E_IN's files into `archive`, many a unit. Without a cancel flag nothing stops it. False when it
// stopped on a cancel.
bool ProcessIncoming(CBatchProgressDlg* window, bool* cancelFlag, CEfileArchive* archive) {
  // True here, because false would tell the caller that a cancel stopped the pass.
  if (DoNotProcessAcks()) return true;
  // Many files a unit: a batch's hundreds of result files cost a few commits, not one each.
  const std::string in = IncomingFolder();
  std::vector<std::string> paths;
  for (const std::string& name : platform::FindFiles(in, kIncomingFilesPattern))
    paths.push_back(platform::JoinPath(in, name));
  if (paths.empty()) return true;
  bool cancelled = false;
  std::function<bool()> stop;
  // The assignment keeps the last check's outcome, since the return value below depends on it.
  // With a null flag the function stays empty, so a cancelled batch can still record its answers.
  if (cancelFlag) stop = [&] { return cancelled = CancelRequested(window, cancelFlag); };
  ProcessIncomingFiles(paths, archive, window, stop);
  return !cancelled;
}

}  // namespace

void RemoveStaleIncomingTemps(CBatchProgressDlg* window) {
  for (const std::string& name : RemoveStaleResultTemps(IncomingFolder())) {
    if (window) window->PostToLog(name + ": removed from E_IN, left by a run that ended while it was being written.");
  }
}

bool ArchiveAndProcessIncoming(CBatchProgressDlg* window, bool* cancelFlag) {
  RemoveStaleIncomingTemps(window);
  CEfileArchive archive;
  if (!OpenYearArchive(&archive, window)) return false;

  const std::string out = OutgoingFolder();
  for (const std::string& name : platform::FindFiles(out, kSentFilesPattern)) {
    // Files archived before the cancel are already gone from E_OUT; the rest wait there, and E_IN
    // is not processed.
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
  return ProcessIncoming(window, cancelFlag, &archive);
}

bool ApplyIncoming(CBatchProgressDlg* window, bool* cancelFlag) {
  // An empty E_IN needs no archive: a batch's first step then costs a folder listing.
  if (DoNotProcessAcks() || platform::FindFiles(IncomingFolder(), kIncomingFilesPattern).empty()) return true;
  CEfileArchive archive;
  if (!OpenYearArchive(&archive, window)) return false;
  return ProcessIncoming(window, cancelFlag, &archive);
}

std::vector<WaitingAcceptance> AcceptancesWaitingInIncoming() {
  std::vector<WaitingAcceptance> waiting;
  const std::string in = IncomingFolder();
  for (const std::string& name : platform::FindFiles(in, kIncomingFilesPattern)) {
    std::string bytes;
    try {
      bytes = platform::ReadFile(platform::JoinPath(in, name));
    } catch (const std::exception&) {
      // One unreadable file must not hide the acceptances in the others.
      continue;
    }
    if (bytes.compare(0, kResultFileTagSize, kSoapResultTag) != 0 &&
        bytes.compare(0, kResultFileTagSize, kJsonResultTag) != 0)
      continue;
    ResultFile file;
    std::string error;
    if (!DecodeResultFile(bytes, &file, &error)) continue;
    const int jurisdiction = JurisdictionOfReturnType(file.result.ReturnType());
    // An acceptance needs a known jurisdiction, no errors and a reference. Return type 4 with 0
    // errors and a reference is listed under 2 (Quebec); type 5 maps to 0 and is skipped.
    if (jurisdiction == 0 || file.result.ErrorCountField() != 0 || file.result.Reference().empty()) continue;
    waiting.push_back({static_cast<long>(file.result.ClientNumber()), jurisdiction, name});
  }
  return waiting;
}

}  // namespace kx

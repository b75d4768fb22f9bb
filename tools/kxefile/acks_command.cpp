/*
 * Two commands work here on the year's e-file archive. RunAcks runs the end-of-batch step and
 * derives what it did by counting files in the outgoing and incoming folders before and after it.
 * RunArchive either lists the index records or copies one document out, through the functions
 * above it, each of which opens its own archive object for the length of one call.
 * StartHostAndModule comes first in both, ahead of any use of the folder and archive paths.
 * Failures travel up as a false or a code plus text in *problem, and RunArchive prints that text
 * to standard error.
 */
#include "acks_command.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "acks/archive.h"
#include "acks/archive_format.h"
#include "acks/readers.h"
#include "acks/result_records.h"
#include "commands.h"
#include "frame/archive_incoming.h"
#include "frame/outgoing_files.h"
#include "host/progress.h"
#include "platform/errors.h"
#include "output.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kxefile {

namespace {

using nlohmann::json;

std::size_t CountFiles(const std::string& folder, const char* pattern) {
  return kx::platform::FindFiles(folder, pattern).size();
}

// The log's lines (Windows-1252, as the host keeps them) for a JSON document.
std::vector<std::string> Utf8Lines(const std::vector<std::string>& lines) {
  // The conversion is needed because the JSON library's dump throws on a string that is not valid
  // UTF-8, and RunAcks dumps with that default handling.
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const std::string& line : lines) out.push_back(kx::platform::HostTextToUtf8(line));
  return out;
}

}  // namespace

// The result is judged from file counts, not from a tally kept by the step. With 5 sent files
// before and 2 after, 3 count as archived, 2 as kept, and the exit code is kExitIncomplete even
// though the step itself returned true.
int RunAcks(const std::string& folder, bool asJson, Verbosity verbosity) {
  if (!StartHostAndModule(folder)) return kExitCannotOpen;
  // Both counts must be taken before the step runs, since they are the base of the differences
  // reported below.
  const std::size_t sentBefore = CountFiles(kx::OutgoingFolder(), kx::kSentFilesPattern);
  const std::size_t incomingBefore = CountFiles(kx::IncomingFolder(), kx::kIncomingFilesPattern);
  CBatchProgressDlg window;
  // With JSON the log is echoed to standard error, so standard output carries nothing but the
  // document.
  window.EchoTo(LogStream(verbosity, asJson ? stderr : stdout));
  bool cancel = false;
  const bool ok = kx::ArchiveAndProcessIncoming(&window, &cancel);
  std::fflush(stderr);
  const std::size_t sentLeft = CountFiles(kx::OutgoingFolder(), kx::kSentFilesPattern);
  const std::size_t incomingLeft = CountFiles(kx::IncomingFolder(), kx::kIncomingFilesPattern);
  // Held is reported only when there was something to hold: with no incoming files beforehand the
  // marker makes no difference to the result.
  const bool held = kx::DoNotProcessAcks() && incomingBefore > 0;
  int exitCode = kExitOk;
  // Cancellation is tested first, so a cancelled run ends with kExitCancelled even if the step
  // also returned false or files remain.
  if (cancel)
    exitCode = kExitCancelled;
  else if (!ok)
    exitCode = kExitCannotOpen;
  else if (sentLeft > 0 || incomingLeft > 0)
    exitCode = kExitIncomplete;
  if (asJson) {
    // The counts are unsigned, so the remainder is capped at the starting count. If 3 files were
    // there before and 5 are there now because more arrived meanwhile, the result is 3 - 3 = 0
    // instead of a huge wrapped number.
    const json out{{"archived", sentBefore - std::min(sentLeft, sentBefore)},
                   {"keptInOutgoing", sentLeft},
                   {"processed", incomingBefore - std::min(incomingLeft, incomingBefore)},
                   {"keptInIncoming", incomingLeft},
                   {"incomingHeld", held},
                   {"cancelled", cancel},
                   {"log", Utf8Lines(window.LogLines())},
                   {"exitCode", exitCode}};
    std::printf("%s\n", out.dump(2).c_str());
    return exitCode;
  }
  // A cancelled run skips this message and reports its counts below, because part of the work may
  // have been done before the cancel.
  if (!ok && !cancel) {
    std::printf("Nothing was archived or processed: the archive could not be opened.\n");
  } else if (sentBefore == 0 && incomingBefore == 0) {
    std::printf("Nothing to do: no sent files (%s) in %s and no incoming files (%s) in %s.\n", kx::kSentFilesPattern,
                kx::OutgoingFolder().c_str(), kx::kIncomingFilesPattern, kx::IncomingFolder().c_str());
  } else {
    std::printf("%s%zu of %zu sent files archived, %zu of %zu incoming files processed.\n",
                cancel ? "Cancelled: " : "", sentBefore - std::min(sentLeft, sentBefore), sentBefore,
                incomingBefore - std::min(incomingLeft, incomingBefore), incomingBefore);
    // The marker explains the remaining files by itself, so the pointer to the log is printed only
    // when processing was not held.
    if (held)
      std::printf("Incoming files are not processed while %s exists in the working folder.\n",
                  kx::kDoNotProcessAcksName);
    else if (incomingLeft > 0)
      std::printf("%zu incoming files stay in %s; the log above says why.\n", incomingLeft,
                  kx::IncomingFolder().c_str());
  }
  return exitCode;
}

// Each index record is decoded into one JSON object and handed over before the next is read, so
// memory use does not grow with the archive. The object lives only for the call, and a callback
// that needs it later has to copy it.
bool ForEachArchivedDocument(const std::function<void(const json&)>& each, std::string* problem) {
  kx::CEfileArchive archive;
  if (!archive.Open(kx::ArchiveDataPath().c_str(), kx::ArchiveIndexPath().c_str())) {
    *problem = archive.OpenProblem();
    return false;
  }
  unsigned char rec[kx::archive::kIndexRecordSize];
  int status = 0;
  for (int rc = archive.GetFixedFirst(false, rec, 0, &status); rc == 0; rc = archive.GetFixedNext(true, rec, 0, &status)) {
    const auto r = kx::ArchiveIndexRecord::Decode(rec);
    // Both name lookups can give null for a number they do not know. The record then carries an
    // empty name beside the number, because a JSON string cannot be built from a null pointer.
    const char* statusName = ArchiveStatusName(r.status);
    const char* kindName = kx::DocumentKindName(r.Kind());
    each({{"id", r.id},
          {"transmissionNumber", r.transmissionNumber},
          {"status", r.status},
          {"statusName", statusName ? statusName : ""},
          {"kind", r.Kind()},
          {"kindName", kindName ? kindName : ""},
          {"documentTime", IsoTime(static_cast<std::time_t>(r.documentTime > 0 ? r.documentTime : 0))},
          {"sender", kx::platform::HostTextToUtf8(r.sender)},
          {"offset", r.recordOffset}});
  }
  return true;
}

bool ArchiveDocuments(json* list, std::string* problem) {
  *list = json::array();
  // The list was reset to an empty array first, so an archive without documents gives [] and not
  // null, and a failed open leaves no earlier contents behind.
  return ForEachArchivedDocument([list](const json& d) { list->push_back(d); }, problem);
}

// The return value says whether the question could be answered, and *exists holds the answer. An
// id of zero or less is never looked up: it gives true with *exists false.
bool ArchivedDocumentExists(int id, bool* exists, std::string* problem) {
  kx::CEfileArchive archive;
  if (!archive.Open(kx::ArchiveDataPath().c_str(), kx::ArchiveIndexPath().c_str())) {
    *problem = archive.OpenProblem();
    return false;
  }
  unsigned char rec[kx::archive::kIndexRecordSize];
  int status = 0;
  *exists = id > 0 && archive.ReadFixed(rec, id, &status) == 0;
  return true;
}

// The index record found by id supplies the offset at which the reader is positioned. *length is
// set only on full success, so callers must not use it after a nonzero return.
int ReadArchivedDocument(int id, const std::function<bool(const char*, std::size_t)>& sink, std::string* problem,
                         int* length) {
  kx::CEfileArchive archive;
  if (!archive.Open(kx::ArchiveDataPath().c_str(), kx::ArchiveIndexPath().c_str())) {
    *problem = archive.OpenProblem();
    return kExitCannotOpen;
  }
  unsigned char rec[kx::archive::kIndexRecordSize];
  int status = 0;
  if (id <= 0 || archive.ReadFixed(rec, id, &status) != 0) {
    *problem = "no archived document " + std::to_string(id);
    return 3;
  }
  const auto r = kx::ArchiveIndexRecord::Decode(rec);
  kx::CArchFileRdr* raw = nullptr;
  archive.OpenReader(&raw);
  // The reader is owned from here on. Being declared after the archive, it is destroyed before the
  // archive it came from.
  std::unique_ptr<kx::CArchFileRdr> src(raw);
  if (!src || !src->Select(r.recordOffset)) {
    *problem = "archived document " + std::to_string(id) + " cannot be read";
    return 3;
  }
  char buf[32768];
  int got = 0;
  int err = 0;
  while (src->Read(buf, sizeof buf, &got, &err))
    if (!sink(buf, static_cast<std::size_t>(got))) {
      *problem = "the document's bytes could not be written";
      return 4;
    }
  if (length) *length = src->Length();
  return 0;
}

int RunArchive(const std::string& folder, int extractId, const std::string& outFile, bool asJson) {
  if (!StartHostAndModule(folder)) return kExitCannotOpen;
  std::string problem;
  if (extractId > 0) {
    int fd = -1;
    // The archive is opened before the file is made, so an unknown id leaves no empty file behind;
    // the document is found through the index by its id, whatever the archive's size.
    bool known = false;
    if (!ArchivedDocumentExists(extractId, &known, &problem)) {
      std::fprintf(stderr, "kxefile: %s\n", problem.c_str());
      return kExitCannotOpen;
    }
    if (!known) {
      std::fprintf(stderr, "kxefile: no archived document %d (see kxefile archive DIR)\n", extractId);
      return kExitNotFound;
    }
    try {
      fd = kx::platform::CreatePrivateFile(outFile);
    } catch (const kx::platform::FileError& e) {
      std::fprintf(stderr, "kxefile: %s\n", e.what());
      return kExitCannotOpen;
    }
    int length = 0;
    // The sink treats a short write as a refusal, for example 1000 bytes taken out of 32768, which
    // stops the copy with code 4.
    const int rc = ReadArchivedDocument(
        extractId,
        [fd](const char* data, std::size_t size) { return ::write(fd, data, size) == static_cast<ssize_t>(size); },
        &problem, &length);
    // The file counts as written only after fsync succeeds, and fsync is tried only when the copy
    // returned 0. The descriptor is closed either way, and a partial file is then removed.
    const bool written = rc == 0 && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
      kx::platform::RemoveFile(outFile);
      // The id was found above: a record that cannot be read now is a damaged archive.
      if (rc == 3 || rc == kExitCannotOpen) {
        std::fprintf(stderr, "kxefile: %s\n", problem.c_str());
        return kExitCannotOpen;
      }
      std::fprintf(stderr, "kxefile: %s could not be written\n", outFile.c_str());
      return kExitCannotOpen;
    }
    if (asJson)
      std::printf("%s\n", json{{"id", extractId}, {"bytes", length}, {"file", outFile}}.dump(2).c_str());
    else
      std::printf("Document %d (%d bytes) written to %s\n", extractId, length, outFile.c_str());
    return 0;
  }
  // The listing is written as the index is walked, never held: JSON element by element, the table
  // in two walks (the columns' widths, then the lines).
  if (asJson) {
    JsonArrayPrinter printer;
    if (!ForEachArchivedDocument([&printer](const json& d) { printer.Add(d); }, &problem)) {
      std::fprintf(stderr, "kxefile: %s\n", problem.c_str());
      return kExitCannotOpen;
    }
    return 0;
  }
  // Turns one record into the row of cells, in the order of the heading below. Both walks use it,
  // so the widths measured are those of the text printed. An empty name goes to Named as null, and
  // an empty date or sender shows as a dash.
  const auto cells = [](const json& d) {
    const std::string statusName = d["statusName"], kindName = d["kindName"], date = d["documentTime"],
                      sender = d["sender"];
    return std::vector<std::string>{std::to_string(d["id"].get<int>()), std::to_string(d["transmissionNumber"].get<int>()),
                                    Named(d["status"].get<int>(), statusName.empty() ? nullptr : statusName.c_str()),
                                    Named(d["kind"].get<int>(), kindName.empty() ? nullptr : kindName.c_str()),
                                    date.empty() ? "-" : date, sender.empty() ? "-" : sender,
                                    std::to_string(d["offset"].get<int>())};
  };
  const std::vector<std::string> heading = {"id", "transmission", "status", "kind", "date", "sender", "offset"};
  ColumnLayout layout;
  layout.Measure(heading);
  std::size_t documents = 0;
  // The first walk also counts, so that an empty archive gets its own message instead of a bare
  // heading.
  if (!ForEachArchivedDocument([&](const json& d) { layout.Measure(cells(d)), ++documents; }, &problem)) {
    std::fprintf(stderr, "kxefile: %s\n", problem.c_str());
    return kExitCannotOpen;
  }
  if (documents == 0) {
    std::printf("The archive %s is empty.\n", kx::ArchiveDataPath().c_str());
    return 0;
  }
  layout.Print(heading);
  // A document archived between the two walks is printed in the columns measured without it.
  if (!ForEachArchivedDocument([&](const json& d) { layout.Print(cells(d)); }, &problem)) {
    std::fprintf(stderr, "kxefile: %s\n", problem.c_str());
    return kExitCannotOpen;
  }
  return 0;
}

}  // namespace kxefile

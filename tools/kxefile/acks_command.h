// `kxefile acks DIR`: the end-of-batch step on its own (archive what went out, process what came in);
// `kxefile archive DIR [--extract ID FILE]`: the index records of the year's e-file archive, and one
// archived document copied out.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "verbosity.h"

namespace kxefile {

// Runs the step and ends with what it did (or "Nothing to do"), as text or, with `asJson`, as JSON
// (the log then goes to standard error). 0 when every file was archived and processed, 1 when the
// folder or the archive could not be opened, 3 when cancelled, 4 when files stay in E_OUT or E_IN.
int RunAcks(const std::string& folder, bool asJson, Verbosity verbosity = Verbosity::Normal);

// Lists the year's index records (id, transmission, status, kind, date, sender, offset; status and
// kind with their names), as aligned columns or JSON. With `extractId` > 0, writes that document's bytes
// to `outFile` (created mode 0600, never over a link) instead. 0 on success, 1 when the folder or
// archive cannot be opened, a record cannot be read or the file cannot be written, 6 when the id is
// unknown.
int RunArchive(const std::string& folder, int extractId, const std::string& outFile, bool asJson);

// The year's archive index records as `archive --json` lists them (the host started on the data
// folder). False with *problem when the archive cannot be opened.
bool ArchiveDocuments(nlohmann::json* list, std::string* problem);
// The same records handed to `each` one at a time, newest first, none of them kept.
bool ForEachArchivedDocument(const std::function<void(const nlohmann::json&)>& each, std::string* problem);
// Whether the year's archive has document `id` (one lookup in its index). False with *problem when the
// archive cannot be opened.
bool ArchivedDocumentExists(int id, bool* exists, std::string* problem);
// Hands archived document `id`'s bytes to `sink` piece by piece (a false from `sink` stops);
// *length the document's length. 0 done; 1 the archive cannot be opened; 3 unknown id or the record
// cannot be read; 4 `sink` refused; *problem says which.
int ReadArchivedDocument(int id, const std::function<bool(const char*, std::size_t)>& sink, std::string* problem,
                         int* length = nullptr);

}  // namespace kxefile

// Recognising a document and processing it: the reader factory, the processing of one document (archive,
// raise the answered transmission's status, record every return on its client) and of one incoming
// file.
#pragma once

#include <functional>
#include <string>
#include <vector>

class CBatchProgressDlg;

namespace kx {

class CRdr;
class CEfileRdr;
class CEfileArchive;

// The document kind (acks/result_records.h) from the source's first 399 bytes; 0 when unknown or
// unreadable. The source is rewound before and after.
int ClassifyDocument(CRdr* source);

// A reader for the source's kind, attached to it (owning it when `ownsSource`; on failure the source is
// not deleted). Null with *err = 3001 for a kind no reader handles (0, 3, 8, 9 and the kinds whose
// readers this build lacks), null when the reader cannot attach. The caller deletes the reader.
CEfileRdr* CreateReader(CRdr* source, bool ownsSource, int* err);

// Where each interchange of an EDI source starts, in bytes from its start: 0 first, then the position
// of every further ISA segment (ascending). The source is rewound afterwards.
std::vector<long long> InterchangeStarts(CRdr* source);

// Processes one document exactly once: archives it (when `archiveIt`) in `archive` or, when the
// document belongs to another year, in that year's archive (opened for this document only), raises the
// status of the transmission it answers, and records every return it reports, all in one unit of the
// host (host/apply_unit.h) together with the document's applied mark. A document applied before (its
// mark: kind, transmission number and a digest of its bytes) changes nothing and succeeds. A partial
// or damaged document, or one whose header cannot be read, changes nothing and fails. *err = 0 on
// success, else the reason (3001 unknown kind, the kErr words below, an ArchiveError, a RecordError +
// 3200). A return whose client is not in the data folder is not an error (it can never be recorded; the
// log names it). True on success. `log`, when given, receives a line for every return that could not
// be recorded and for every document refused, naming it and why.
bool ProcessDocument(CRdr* source, bool archiveIt, CEfileArchive* archive, int* err,
                     CBatchProgressDlg* log = nullptr);

// Processes the file at `path` (a transmission summary line by line, an EDI file interchange by
// interchange, each a document). A symbolic link is not followed. The file is deleted only when every
// document of it was applied (now or before); otherwise it stays for the next scan, which skips the
// documents already applied. True when processed and deleted.
bool ProcessIncomingFile(const char* path, bool archiveIt, CEfileArchive* archive, int* err,
                         CBatchProgressDlg* log = nullptr);

// Processes the files at `paths` as ProcessIncomingFile does, but many files a unit of the host: each
// document still has its own part of the unit (undone alone when it fails) and its own applied mark,
// the archive's appends are synchronised once before the commit, and the files of the group are
// deleted only after it. A file that cannot go with the others (a document of another year's archive)
// is processed on its own afterwards. When a group's commit fails, none of its files is deleted and
// the log says so. `archive` must be open. `stop`, when given, is asked before each file: once it
// says so, what was applied is committed and the rest is left. The number of files deleted.
int ProcessIncomingFiles(const std::vector<std::string>& paths, CEfileArchive* archive, CBatchProgressDlg* log = nullptr,
                         const std::function<bool()>& stop = {});

// Error words of the dispatch besides the readers' and the archive's.
inline constexpr int kErrCannotOpenFile = 3002;  // the incoming file could not be opened
inline constexpr int kErrCursor = 3003;          // the archived document the returns live in is missing
inline constexpr int kErrNoArchive = 3004;       // the document's archive could not be opened
inline constexpr int kErrCannotDelete = 3005;    // processed, but the file could not be removed
inline constexpr int kErrTruncatedResult = 3006; // a result file shorter than 8,116 bytes is not applied
inline constexpr int kErrDamagedDocument = 3007; // partial or damaged: a set cut off, a count that disagrees
inline constexpr int kErrUnreadableHeader = 3008;// the document's header cannot be read
inline constexpr int kErrHostUnit = 3009;        // the client database could not take the document's unit
inline constexpr int kErrSymbolicLink = 3010;    // the incoming file is a symbolic link: not followed
inline constexpr int kErrFileInUse = 3011;       // another process is still recording the file's result
inline constexpr int kErrNeedsOwnUnit = 3012;    // in a group: the document must be applied on its own
inline constexpr int kErrRecordBase = 3200;      // + RecordError of RecordReturnResult

}  // namespace kx

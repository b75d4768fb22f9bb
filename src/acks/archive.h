// The e-file archive of one program and tax year: a data file holding every document kept about the
// year's transmissions, byte for byte, and an index file with one 34-byte record per document
// (formats in acks/archive_format.h).
//
// Nothing is lost: a document's bytes are synchronised to disk before its index record is written, and
// the index write is synchronised too (or, when the index has joined a host unit, commits with it), so
// once both are durable the source may be deleted. A crash between the two leaves an unindexed record
// in the data file, which does not count (a rerun of the same document indexes it instead of appending a
// copy); a torn tail (a crash mid-append) is cut back on the next open, and records indexed before stay
// readable.
#pragma once

#include <cstdint>
#include <string>

#include "host/btrv.h"

namespace kx {

class CRdr;
class CArchFileRdr;
class TransmissionHeader;

// The archive's data file: a file opened read-write through its descriptor, created when missing.
class CSeqFileStore {
 public:
  CSeqFileStore() = default;
  virtual ~CSeqFileStore();
  CSeqFileStore(const CSeqFileStore&) = delete;
  CSeqFileStore& operator=(const CSeqFileStore&) = delete;

  // Stores the path; throws ComError(E_INVALIDARG) for a null path.
  virtual void SetFilePath(const char* path);
  const std::string& FilePath() const { return path_; }

  // Opens (creating, mode 0600) the file at FilePath(); false with errno kept in LastError().
  bool OpenReadWrite();
  void CloseFile();
  bool IsOpen() const { return fd_ >= 0; }
  // File length, or -1.
  int64_t Length() const;
  // Reads up to `size` bytes at `offset`; the count, or -1.
  int64_t ReadAt(int64_t offset, void* buffer, std::size_t size);
  // Writes all `size` bytes at `offset`; false on failure.
  bool WriteAt(int64_t offset, const void* buffer, std::size_t size);
  // Synchronises the file's data to disk.
  bool Flush();
  // Cuts the file to `length` bytes and synchronises it.
  bool Truncate(int64_t length);
  // An exclusive advisory lock on the file, so that two processes never append or repair at once.
  // `wait` false: false at once when another holds it.
  bool Lock(bool wait);
  void Unlock();
  int LastError() const { return lastError_; }

 private:
  std::string path_;
  int fd_ = -1;
  int lastError_ = 0;
};

// Error words of the archive's operations (*err).
enum ArchiveError : int {
  kArchiveOk = 0,
  kArchiveNotOpen = 3101,     // Open has not succeeded
  kArchiveReadFailed = 3102,  // the source could not be read
  kArchiveWriteFailed = 3103, // the data file could not be written or synchronised
  kArchiveIndexFailed = 3104, // the index record could not be written
  kArchiveTooLarge = 3105,    // the data file would pass 2 GiB (offsets are 32-bit)
  kArchiveNoReader = 3106,    // AddDocumentFile: the file could not be opened
};

// The record found by FindDocument and the records the list dialog walks: the 34 index bytes decoded.
struct ArchiveIndexRecord {
  int32_t id = 0;
  int32_t transmissionNumber = 0;
  int status = 0;
  int32_t documentTime = 0;
  uint32_t kindWord = 0;
  int32_t returnFamily = 0;
  int32_t recordOffset = 0;
  std::string sender;  // at most 5 characters

  int Kind() const { return static_cast<int>(kindWord & 0xffu); }
  static ArchiveIndexRecord Decode(const unsigned char* bytes34);
};

class CEfileArchive : public CSeqFileStore, public CBtrvEx {
 public:
  CEfileArchive() = default;
  ~CEfileArchive() override;

  // The archive of program kind `programKind` (4 is written 5013) and year `year` below `dataFolder`
  // (ending with '/'): T<P>/<Y>/KX<P>EA<yy> and ...EI<yy>.
  static std::string DataPath(const std::string& dataFolder, int programKind, int year);
  static std::string IndexPath(const std::string& dataFolder, int programKind, int year);

  // Opens the data file (creating it and its folder when missing) and the index (created when missing,
  // and recreated when a crash left it as an empty file). A data file whose last record is torn (a
  // crash mid-append) is cut back to the end of its last whole record, unless an indexed record lies
  // beyond the damage; RepairNote() then says what was done. False when either file cannot be opened
  // (the suite's archive reported true regardless; a caller that goes on would lose documents);
  // OpenProblem() names the file that is wrong and why.
  // An index that is missing or empty while the data file holds documents is damage (made anew, it
  // would forget every document and hand out their ids again): Open refuses it.
  bool Open(const char* dataPath, const char* indexPath);
  // Whether Open would succeed on these files and their documents read back, without changing
  // either: the data file (when it exists) opens for writing and starts with an archive record; the
  // index (when it exists, or must exist because the data file holds documents) is a whole record
  // file, every page sound. A batch asks this before it sends anything (with the file layer's check
  // that both take writes). False with *why naming the file that is wrong and why.
  static bool CheckUsable(const std::string& dataPath, const std::string& indexPath, std::string* why);
  const std::string& OpenProblem() const { return openProblem_; }
  const std::string& RepairNote() const { return repairNote_; }
  bool IsArchiveOpen() const { return CSeqFileStore::IsOpen() && CBtrvEx::IsOpen(); }

  // The id for the next document: the highest id plus 1. With an empty index *id = 1 and false.
  bool NextId(int* id);
  // Appends the source's bytes as a new archive record, synchronises the data file, and writes its
  // index record (from `hdr`) synchronously. *recordId the new id. True only when both are on disk.
  // When the data file ends with a whole record that no index record names yet (a run that stopped
  // before its commit) and that holds exactly these bytes under the id about to be given, that record
  // is indexed instead of a copy being appended, so a rerun leaves the file as one run would have.
  // The same holds for such records further back, behind others no index record names (a group of
  // documents whose unit never committed).
  bool AddDocument(CRdr* source, const TransmissionHeader* hdr, int* recordId, int* err);
  // With `defer` the data file is not synchronised by each AddDocument but once by FlushDeferred(),
  // which the caller runs before committing the unit that holds the new index records (until then
  // the index may name bytes not yet on disk, so that commit must not come first).
  void DeferFlush(bool defer) { deferFlush_ = defer; }
  // Synchronises what the deferred appends wrote; true when nothing was pending.
  bool FlushDeferred();
  // Archives the file at `path`: its kind and header through the reader factory (a documentTime of -1
  // takes the file's modification time). A file of unknown kind is archived with a header holding only
  // its modification time. True when archived.
  bool AddDocumentFile(const char* path, int* err);
  // The first record of transmission `transmissionNumber` whose kind is `kind`, into `record34`
  // (34 bytes) and *status (the index record's status). False when there is none.
  bool FindDocument(long transmissionNumber, int kind, unsigned char* record34, int* status);
  // Raises the status of the transmission `hdr` answers (see archive_format.h). Returns the new status,
  // or -1 when nothing was changed.
  int UpdateStatus(const TransmissionHeader* hdr);
  // A new source on this archive's data file, owned by the caller; Select the record offset (index
  // offset 22) before reading. False when the archive is not open.
  bool OpenReader(CArchFileRdr** out);

 private:
  bool OpenIndex(const char* indexPath);
  void RepairTail();
  // The offset of the whole record that ends the data file, or -1.
  int64_t LastRecordOffset(int64_t fileLength, int32_t* id, int32_t* length);
  bool SameBytes(int64_t offset, CRdr* source, int32_t length);
  // The offset of an unindexed record at the data file's end holding exactly `source` under `id`, or -1.
  int64_t FindUnindexedCopy(int64_t fileLength, int id, CRdr* source, int32_t length);
  bool deferFlush_ = false;
  bool flushPending_ = false;
  std::string indexPath_;
  std::string openProblem_;
  std::string repairNote_;
};

}  // namespace kx

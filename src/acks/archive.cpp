/*
 * Keeps the e-file documents of a program and year in two files: a data file of records laid end
 * to end, and an index of fixed-size records that point into it. CSeqFileStore supplies positioned
 * reads and writes, locking and flushing for the data file; CEfileArchive joins it to the CBtrvEx
 * index. Open makes or opens both and deals with a torn tail, and must succeed before documents
 * are added. AddDocument appends header, bytes and trailer and writes the index record last, so
 * that a crash in between leaves an unnamed record rather than an index entry pointing at nothing.
 * UpdateStatus later finds an entry by transmission number and changes its status as answers come
 * in.
 */
#include "acks/archive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "acks/archive_format.h"
#include "acks/dispatch.h"
#include "acks/efile_rdr.h"
#include "acks/fault_points.h"
#include "acks/readers.h"
#include "acks/record_fields.h"
#include "acks/result_records.h"
#include "acks/transmission_header.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace kx {
namespace {

constexpr int kCopyPiece = 16384;
// Trailers and index records store a record's offset as a signed 32-bit number, so the data file
// must stay within 2147483647 bytes.
constexpr int64_t kMaxDataFile = 0x7fffffff;

// Returns the code as well as storing it, so that a bool function can write "return Fail(err,
// code) == 0" to set the error and return false in one statement; that works for nonzero codes.
int Fail(int* err, int code) {
  if (err) *err = code;
  return code;
}

}  // namespace

static bool WriteIndexRecord(CBtrv* index, const TransmissionHeader* hdr, int id, int64_t offset, int* recordId, int* err);

namespace {

int ArchiveProgramNumber(int programKind) { return programKind == 4 ? 5013 : programKind; }

// For program kind 1, year 2023 and letters "EA" the result below the data folder is
// T1/2023/KX1EA23; kind 4 gives T5013/2023/KX5013EA23. The double remainder keeps the two-digit
// year between 00 and 99 even for a negative year.
std::string ArchivePath(const std::string& dataFolder, int programKind, int year, const char* letters) {
  const int p = ArchiveProgramNumber(programKind);
  char name[64];
  std::snprintf(name, sizeof name, "T%d/%d/KX%d%s%.2d", p, year, p, letters, ((year % 100) + 100) % 100);
  return platform::WithTrailingSlash(dataFolder) + name;
}

}  // namespace

// ---- CSeqFileStore --------------------------------------------------------------------------------

CSeqFileStore::~CSeqFileStore() { CloseFile(); }

void CSeqFileStore::SetFilePath(const char* path) {
  // Assigning a null pointer to a std::string is undefined behaviour, so null is turned into an
  // exception first. Open tests its paths beforehand and does not reach this.
  if (!path) throw platform::ComError(platform::E_INVALIDARG_HR, "null file path");
  path_ = path;
}

bool CSeqFileStore::OpenReadWrite() {
  CloseFile();
  // O_CREAT makes a missing data file an empty archive, readable and writable by its owner alone.
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

// Resetting the descriptor to -1 makes a second call harmless; the destructors and OpenReadWrite
// rely on that. Closing the descriptor also gives up a lock still held through it.
void CSeqFileStore::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// A return of -1 means no open file or a failed fstat, which callers must tell apart from 0, an
// empty archive.
int64_t CSeqFileStore::Length() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Repeats pread until the buffer is full, since one call may deliver less. Reaching the end of the
// file is no error: the count is then short, so callers compare it with the size they asked for.
// -1 means a failed read, with errno kept in lastError_.
int64_t CSeqFileStore::ReadAt(int64_t offset, void* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, size - done, offset + static_cast<int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      lastError_ = errno;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<int64_t>(done);
}

// Continues after a partial pwrite from the first byte not yet written. On false, part of the
// buffer may already be in the file; a record cut off this way is left for RepairTail to find.
bool CSeqFileStore::WriteAt(int64_t offset, const void* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n =
        ::pwrite(fd_, static_cast<const char*>(buffer) + done, size - done, offset + static_cast<int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      lastError_ = errno;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The new length is flushed at once, so true means the cut has reached the disk as far as fsync
// can tell.
bool CSeqFileStore::Truncate(int64_t length) {
  if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    lastError_ = fd_ < 0 ? EBADF : errno;
    return false;
  }
  return Flush();
}

// Takes an exclusive flock on the data file. With `wait` false it returns false at once when
// another holder has it, which RepairTail uses to keep away from a file being appended to. The
// lock is advisory: it binds the code that also asks for it.
bool CSeqFileStore::Lock(bool wait) {
  if (fd_ < 0) return false;
  while (::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno == EINTR) continue;
    lastError_ = errno;
    return false;
  }
  return true;
}

void CSeqFileStore::Unlock() {
  if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

bool CSeqFileStore::Flush() {
  if (fd_ < 0 || ::fsync(fd_) != 0) {
    lastError_ = fd_ < 0 ? EBADF : errno;
    return false;
  }
  return true;
}

// ---- Index records --------------------------------------------------------------------------------

ArchiveIndexRecord ArchiveIndexRecord::Decode(const unsigned char* b) {
  // Reads the fields from their fixed offsets without a length check, so the caller must pass a
  // whole index record of archive::kIndexRecordSize bytes.
  ArchiveIndexRecord r;
  r.id = records::GetI32(b + archive::kIdxIdOffset);
  r.transmissionNumber = records::GetI32(b + archive::kIdxTransmissionOffset);
  r.status = records::GetU16(b + archive::kIdxStatusOffset);
  r.documentTime = records::GetI32(b + archive::kIdxDocumentTimeOffset);
  r.kindWord = records::GetU32(b + archive::kIdxKindWordOffset);
  r.returnFamily = records::GetI32(b + archive::kIdxReturnFamilyOffset);
  r.recordOffset = records::GetI32(b + archive::kIdxRecordOffsetOffset);
  r.sender = records::GetText(b + archive::kIdxSenderOffset, archive::kIdxSenderSize);
  return r;
}

// ---- CEfileArchive --------------------------------------------------------------------------------

CEfileArchive::~CEfileArchive() {
  CBtrvEx::Close();
  CloseFile();
}

std::string CEfileArchive::DataPath(const std::string& dataFolder, int programKind, int year) {
  return ArchivePath(dataFolder, programKind, year, "EA");
}

std::string CEfileArchive::IndexPath(const std::string& dataFolder, int programKind, int year) {
  return ArchivePath(dataFolder, programKind, year, "EI");
}

// On false, openProblem_ holds the reason. On true, repairNote_ may still hold a message about the
// tail, since a tail that could not be repaired does not make Open fail.
bool CEfileArchive::Open(const char* dataPath, const char* indexPath) {
  openProblem_.clear();
  repairNote_.clear();
  if (!dataPath || !indexPath) {
    openProblem_ = "no archive path";
    return false;
  }
  const std::string data(dataPath);
  const std::size_t slash = data.rfind('/');
  if (slash != std::string::npos && slash > 0 && !platform::DirectoryExists(data.substr(0, slash))) {
    // The year folder and the program folder above it are the archive's to make; the data folder
    // above them is not: one that was moved away while a program worked on it stays gone.
    const std::string folder = data.substr(0, slash);
    // Cuts up to two levels off the folder to find the part that must already exist: for
    // /d/T1/2023 the base becomes /d, and T1 and 2023 may be made below it. The "> 0" tests stop
    // the cutting before the root slash.
    std::string base = folder;
    for (int level = 0; level < 2 && base.rfind('/') != std::string::npos && base.rfind('/') > 0; ++level)
      base.resize(base.rfind('/'));
    std::string why;
    if (!platform::MakeDirectoriesBelow(base, folder, &why)) {
      openProblem_ = "cannot make the archive's folder: " + why;
      return false;
    }
  }
  SetFilePath(dataPath);
  if (!OpenReadWrite()) {
    openProblem_ = "cannot open the archive data file " + data + ": " + std::strerror(LastError());
    return false;
  }
  // Two processes opening a new archive at once (a transmit and an acks run) would otherwise see each
  // other's index half made, an empty file taken for one a crash left, and one of them would remove
  // the index the other goes on writing: the index is opened, or made, under the data file's lock.
  const bool locked = Lock(true);
  const bool indexOpen = OpenIndex(indexPath);
  // The lock is given up before RepairTail, which takes it again itself without waiting and does
  // nothing if another process got there first.
  if (locked) Unlock();
  if (!indexOpen) {
    CloseFile();
    return false;
  }
  indexPath_ = indexPath;
  RepairTail();
  return true;
}

namespace {

// Why the index at `indexPath` cannot go with a data file of `dataLength` bytes; empty when it can.
std::string IndexMissingProblem(const std::string& indexPath, bool exists, int64_t size, int64_t dataLength) {
  // An empty data file needs no index yet, and an index with content is judged later by opening
  // it. Documents without an index are refused because NextId would number from 1 again in a new
  // one, while the stored documents would stay unlisted.
  if (dataLength <= 0 || (exists && size > 0)) return {};
  return "the archive index " + indexPath + (exists ? " is empty" : " is missing") + " while the data file holds " +
         std::to_string(dataLength) + " bytes of documents; it is not made anew (restore it from a backup)";
}

}  // namespace

// Examines the two paths without creating or changing anything, so it can be asked before Open. A
// missing or empty data file passes, since Open makes what is needed; otherwise `why`, if given,
// receives the first problem found.
bool CEfileArchive::CheckUsable(const std::string& dataPath, const std::string& indexPath, std::string* why) {
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  int64_t dataLength = 0;
  struct stat st {};
  // Another run may be making the index or appending right now; both hold the data file's lock, so
  // the files are looked at under it, as Open makes them.
  struct Held {
    int fd = -1;
    ~Held() {
      // Closing the descriptor also ends the lock, on whichever return path the function leaves
      // by.
      if (fd >= 0) ::close(fd);
    }
  } held;
  // lstat sees a symbolic link itself rather than its target, so a link is not taken for a missing
  // file; the O_NOFOLLOW open below then refuses it.
  if (::lstat(dataPath.c_str(), &st) == 0) {
    held.fd = ::open(dataPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (held.fd < 0) return fail("cannot open the archive data file " + dataPath + ": " + std::strerror(errno));
    while (::flock(held.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat info {};
    unsigned char header[archive::kHeaderSize] = {};
    const bool regular = ::fstat(held.fd, &info) == 0 && S_ISREG(info.st_mode);
    dataLength = regular ? static_cast<int64_t>(info.st_size) : 0;
    // An empty file counts as whole, because a new archive has no header yet. Otherwise a full
    // header must be readable, and its size field and magic are checked next; later records are
    // not looked at here.
    const bool whole =
        dataLength == 0 || ::pread(held.fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    if (!regular) return fail("the archive data file " + dataPath + " is not a regular file");
    if (!whole || (dataLength > 0 && (records::GetU32(header + archive::kHeaderSizeOffset) != archive::kHeaderSize ||
                                      std::memcmp(header + archive::kMagicOffset, archive::kMagic, archive::kMagicSize) != 0)))
      return fail("the archive data file " + dataPath + " is damaged: it does not start with an archive record");
  }
  struct stat idx {};
  const bool indexExists = ::lstat(indexPath.c_str(), &idx) == 0;
  const std::string missing = IndexMissingProblem(indexPath, indexExists, indexExists ? idx.st_size : 0, dataLength);
  if (!missing.empty()) return fail(missing);
  // A missing or empty index gets this far only when the data file holds nothing, so there is
  // nothing to check.
  if (!indexExists || (S_ISREG(idx.st_mode) && idx.st_size == 0)) return true;  // made by Open
  std::string problem;
  if (KXFlat_CheckDB(indexPath.c_str(), &problem) != 0) return fail("the archive index cannot be used: " + problem);
  return true;
}

bool CEfileArchive::OpenIndex(const char* indexPath) {
  struct stat st {};
  const bool exists = ::lstat(indexPath, &st) == 0;
  openProblem_ = IndexMissingProblem(indexPath, exists, exists ? st.st_size : 0, CSeqFileStore::Length());
  if (!openProblem_.empty()) return false;
  // A crash while the index was being created leaves an empty file: nothing was ever in it, so it is
  // made again. A file with content that is not an index is someone's data and is left alone.
  if (exists && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(indexPath);
  // `st` still describes the file as it was before the unlink, so this condition covers both an
  // index that never existed and the empty one just removed.
  if ((!exists || (S_ISREG(st.st_mode) && st.st_size == 0)) && KXFlat_CreateDB(indexPath, 41, 4, 1) != 0) {
    openProblem_ = std::string("cannot create the archive index ") + indexPath;
    return false;
  }
  if (CBtrvEx::Init(indexPath, 0, nullptr) != 0) {
    openProblem_ = std::string("the archive index ") + indexPath + " cannot be opened (not an index file, or unreadable)";
    return false;
  }
  return true;
}

// Finds the record that ends at fileLength. The last 4 bytes hold that record's start, and the
// header there must give a length that leads back exactly to fileLength: a 100-byte document at
// offset 0 must end at header size + 100 + 4. Any mismatch gives -1. Passing a record's start as
// fileLength yields the record before it, which is how FindUnindexedCopy walks backwards.
int64_t CEfileArchive::LastRecordOffset(int64_t fileLength, int32_t* id, int32_t* length) {
  if (fileLength < static_cast<int64_t>(archive::kHeaderSize + archive::kTrailerSize)) return -1;
  unsigned char trailer[archive::kTrailerSize];
  if (ReadAt(fileLength - 4, trailer, sizeof trailer) != 4) return -1;
  const int64_t offset = records::GetI32(trailer);
  unsigned char header[archive::kHeaderSize];
  if (offset < 0 || ReadAt(offset, header, sizeof header) != static_cast<int64_t>(sizeof header)) return -1;
  const int32_t n = records::GetI32(header + archive::kLength2Offset);
  if (records::GetU32(header + archive::kHeaderSizeOffset) != archive::kHeaderSize ||
      std::memcmp(header + archive::kMagicOffset, archive::kMagic, archive::kMagicSize) != 0 || n < 0 ||
      offset + static_cast<int64_t>(archive::kHeaderSize) + n + static_cast<int64_t>(archive::kTrailerSize) != fileLength)
    return -1;
  if (id) *id = records::GetI32(header + archive::kRecordIdOffset);
  if (length) *length = n;
  return offset;
}

// Returns at once when the file is empty or its last record is whole, so the walk through the file
// is paid for only after damage. It has no result of its own; what was done or not done is told in
// repairNote_.
void CEfileArchive::RepairTail() {
  const int64_t size = CSeqFileStore::Length();
  if (size <= 0 || LastRecordOffset(size, nullptr, nullptr) >= 0) return;
  // Another process appending right now would look torn: only a file nobody is writing is repaired.
  if (!Lock(false)) return;
  // Walk front to back to the first record that is not whole.
  int64_t pos = 0;
  for (;;) {
    unsigned char header[archive::kHeaderSize];
    if (ReadAt(pos, header, sizeof header) != static_cast<int64_t>(sizeof header)) break;
    const int32_t n = records::GetI32(header + archive::kLength2Offset);
    if (records::GetU32(header + archive::kHeaderSizeOffset) != archive::kHeaderSize ||
        std::memcmp(header + archive::kMagicOffset, archive::kMagic, archive::kMagicSize) != 0 || n < 0)
      break;
    const int64_t end = pos + static_cast<int64_t>(archive::kHeaderSize) + n + static_cast<int64_t>(archive::kTrailerSize);
    unsigned char trailer[archive::kTrailerSize];
    // A record counts as whole when it ends within the file and its trailer names its own start.
    // `pos` moves on only then, so after the loop it is the end of the last whole record in an
    // unbroken run from the front.
    if (end > size || ReadAt(end - 4, trailer, sizeof trailer) != 4 || records::GetI32(trailer) != pos) break;
    pos = end;
  }
  // The newest indexed record must lie before the damage, or the damage is not a tail.
  unsigned char rec[archive::kIndexRecordSize];
  int status = 0;
  // The record length is compared first because the index writes a whole record into `rec`, which
  // has room for kIndexRecordSize bytes.
  const bool indexed = RecordLength() == static_cast<int>(archive::kIndexRecordSize) &&
                       GetFixedFirst(false, rec, 0, &status) == 0;
  // With whole records up to byte 5000 and the newest indexed record at 7000, a cut at 5000 would
  // destroy a document the index names, so the file is left alone. With the newest at 4000, what
  // follows 5000 is unindexed and is cut off.
  if (indexed && records::GetI32(rec + archive::kIdxRecordOffsetOffset) >= pos) {
    repairNote_ = "the archive data file " + FilePath() + " is damaged at byte " + std::to_string(pos) +
                  " before indexed records; it was left as it is";
  } else if (Truncate(pos)) {
    repairNote_ = "the archive data file " + FilePath() + " ended with a torn record (a crash while appending): cut from " +
                  std::to_string(size) + " back to " + std::to_string(pos) + " bytes";
  } else {
    repairNote_ = "the archive data file " + FilePath() + " ends with a torn record that could not be cut off";
  }
  Unlock();
}

// Lets a repeated AddDocument reuse bytes whose index record was never written. If the next id is
// 8 and the tail holds unindexed records 8, 9 and 10, the walk passes 10 and 9 and compares 8 with
// the source; a match returns its offset, and meeting record 7 ends the search with -1.
int64_t CEfileArchive::FindUnindexedCopy(int64_t fileLength, int id, CRdr* source, int32_t length) {
  // Ids only grow, so every record from `id` on is one that no index record names yet; the walk ends
  // at the first older one. Bounded: a long tail of such records is not searched to its start.
  constexpr int kMostRecordsWalked = 4096;
  int64_t pos = fileLength;
  for (int walked = 0; walked < kMostRecordsWalked; ++walked) {
    int32_t recordId = 0;
    int32_t recordLength = -1;
    const int64_t offset = LastRecordOffset(pos, &recordId, &recordLength);
    if (offset < 0 || recordId < id) return -1;
    if (recordId == id && recordLength == length && SameBytes(offset, source, length)) return offset;
    // Records lie end to end, so the start of this one is the end of the one before. At offset 0
    // the next lookup fails and ends the walk.
    pos = offset;
  }
  return -1;
}

// Must succeed before the unit that names the deferred records is committed. On failure
// flushPending_ stays set, so a later call tries again.
bool CEfileArchive::FlushDeferred() {
  if (!flushPending_) return true;
  if (!Flush()) return false;
  flushPending_ = false;
  return true;
}

// Compares piece by piece and leaves the source's read position moved, so AddDocument rewinds it
// again before copying.
bool CEfileArchive::SameBytes(int64_t offset, CRdr* source, int32_t length) {
  if (!source->Rewind()) return false;
  std::vector<char> mine(kCopyPiece);
  std::vector<char> theirs(kCopyPiece);
  int64_t done = 0;
  for (;;) {
    int got = 0;
    int readErr = 0;
    if (!source->Read(theirs.data(), kCopyPiece, &got, &readErr) || got <= 0) break;
    // A source longer than the stored document is rejected before its extra bytes are compared
    // with the trailer or the next record.
    if (readErr != 0 || done + got > length) return false;
    if (ReadAt(offset + static_cast<int64_t>(archive::kHeaderSize) + done, mine.data(), static_cast<std::size_t>(got)) != got ||
        std::memcmp(mine.data(), theirs.data(), static_cast<std::size_t>(got)) != 0)
      return false;
    done += got;
  }
  // A source that ended early matched as far as it went but is not the same document, so the
  // totals must agree too.
  return done == length;
}

// Takes the first record in the order the index gives for `false`, treated here as the one with
// the highest id, and adds 1. Without a usable record it stores 1 and returns false. The number is
// reserved only while the data file's lock is held.
bool CEfileArchive::NextId(int* id) {
  unsigned char rec[archive::kIndexRecordSize];
  int status = 0;
  if (RecordLength() != static_cast<int>(archive::kIndexRecordSize) ||
      GetFixedFirst(false, rec, 0, &status) != 0) {
    if (id) *id = 1;
    return false;
  }
  if (id) *id = records::GetI32(rec + archive::kIdxIdOffset) + 1;
  return true;
}

// The source must be able to tell its length and to rewind, as it may be read twice: once for the
// comparison with an unindexed copy, once for the copying. On false `err` holds the reason, and
// recordId is left as it was.
bool CEfileArchive::AddDocument(CRdr* source, const TransmissionHeader* hdr, int* recordId, int* err) {
  if (err) *err = 0;
  if (!IsArchiveOpen()) return Fail(err, kArchiveNotOpen) == 0;
  if (!source || !hdr) return Fail(err, kArchiveReadFailed) == 0;
  const int declared = source->Length();
  if (declared < 0) return Fail(err, kArchiveReadFailed) == 0;

  // Serialises appends with other processes (a transmit and an acks run on the same folder); the lock
  // goes with the call. The id and the end of the file are read under it: taken before, two appenders
  // would write at the same offset under the same id.
  struct Locked {
    CSeqFileStore* file;
    ~Locked() { file->Unlock(); }
  } locked{this};
  if (!Lock(true)) return Fail(err, kArchiveWriteFailed) == 0;
  int id = 1;
  NextId(&id);
  const int64_t end = CSeqFileStore::Length();
  if (end < 0) return Fail(err, kArchiveWriteFailed) == 0;
  const int64_t tail = FindUnindexedCopy(end, id, source, declared);
  // The document's bytes are already in the data file, so only the missing index record is
  // written.
  if (tail >= 0) return WriteIndexRecord(this, hdr, id, tail, recordId, err);

  const int64_t offset = end;
  // Tested before the header is written, so a document announced as too large leaves the file
  // unchanged.
  if (offset + static_cast<int64_t>(archive::kHeaderSize) + declared + archive::kTrailerSize > kMaxDataFile)
    return Fail(err, kArchiveTooLarge) == 0;

  unsigned char header[archive::kHeaderSize] = {};
  records::PutU32(header + archive::kHeaderSizeOffset, archive::kHeaderSize);
  std::memcpy(header + archive::kMagicOffset, archive::kMagic, archive::kMagicSize);
  records::PutU32(header + archive::kFormatOffset, archive::kFormatNumber);
  records::PutI32(header + archive::kLengthOffset, declared);
  records::PutI32(header + archive::kLength2Offset, declared);
  records::PutI32(header + archive::kArchivedTimeOffset, static_cast<int32_t>(platform::Now()));
  records::PutI32(header + archive::kRecordIdOffset, id);
  if (!WriteAt(offset, header, sizeof header)) return Fail(err, kArchiveWriteFailed) == 0;
  FaultPoint("archive header written");

  if (!source->Rewind()) return Fail(err, kArchiveReadFailed) == 0;
  std::vector<char> piece(kCopyPiece);
  int64_t copied = 0;
  for (;;) {
    int got = 0;
    int readErr = 0;
    const bool more = source->Read(piece.data(), kCopyPiece, &got, &readErr);
    // The read error is tested before the end of the data; otherwise a failed read would pass for
    // a normal end and a cut document would be archived as complete.
    if (readErr != 0) return Fail(err, kArchiveReadFailed) == 0;
    if (!more || got <= 0) break;
    // The first size test used the announced length; a source that grows while it is read could
    // still pass the limit, so the bytes that really arrive are counted as well.
    if (offset + static_cast<int64_t>(archive::kHeaderSize) + copied + got + archive::kTrailerSize > kMaxDataFile)
      return Fail(err, kArchiveTooLarge) == 0;
    if (!WriteAt(offset + archive::kHeaderSize + copied, piece.data(), static_cast<std::size_t>(got)))
      return Fail(err, kArchiveWriteFailed) == 0;
    copied += got;
    FaultPoint("archive data written");
  }
  // A source that delivered another count than it announced (a file that changed meanwhile) is kept as
  // delivered: the header must describe the bytes that are really there.
  if (copied != declared) {
    // If 100 bytes were announced and 120 came, both length fields become 120 and the header is
    // written again in place. With 100 left there, LastRecordOffset would expect the record to end
    // 20 bytes too early and take it for damaged.
    records::PutI32(header + archive::kLengthOffset, static_cast<int32_t>(copied));
    records::PutI32(header + archive::kLength2Offset, static_cast<int32_t>(copied));
    if (!WriteAt(offset, header, sizeof header)) return Fail(err, kArchiveWriteFailed) == 0;
  }
  unsigned char trailer[archive::kTrailerSize];
  // Written after the data and the corrected header, the trailer marks the record as complete: one
  // that stopped earlier lacks it and fails the checks of LastRecordOffset and RepairTail.
  records::PutI32(trailer, static_cast<int32_t>(offset));
  if (!WriteAt(offset + archive::kHeaderSize + copied, trailer, sizeof trailer))
    return Fail(err, kArchiveWriteFailed) == 0;
  // The bytes are on disk before the index names them (deferred: before the unit naming them commits).
  if (deferFlush_) {
    // The index record is still written below, but the caller then has to call FlushDeferred
    // before committing.
    flushPending_ = true;
  } else if (!Flush()) {
    return Fail(err, kArchiveWriteFailed) == 0;
  }
  FaultPoint("archive record written");
  return WriteIndexRecord(this, hdr, id, offset, recordId, err);
}

// Builds the index entry from the header's fields and the document's place in the data file.
// recordId is set only after the index took the record, and may be null when the caller does not
// need the id.
static bool WriteIndexRecord(CBtrv* index, const TransmissionHeader* hdr, int id, int64_t offset, int* recordId, int* err) {
  unsigned char rec[archive::kIndexRecordSize] = {};
  records::PutI32(rec + archive::kIdxIdOffset, id);
  records::PutI32(rec + archive::kIdxTransmissionOffset, hdr->TransmissionNumber());
  // The starting status depends on the accepted count alone: 0 gives kStatusNoneAccepted, another
  // count kStatusNew. UpdateStatus may replace it later.
  records::PutU16(rec + archive::kIdxStatusOffset,
                  static_cast<uint16_t>(hdr->AcceptedCount() == 0 ? archive::kStatusNoneAccepted : archive::kStatusNew));
  records::PutI32(rec + archive::kIdxDocumentTimeOffset, hdr->DocumentTime());
  records::PutU32(rec + archive::kIdxKindWordOffset, hdr->KindWord());
  records::PutI32(rec + archive::kIdxReturnFamilyOffset, hdr->ReturnFamily());
  records::PutI32(rec + archive::kIdxRecordOffsetOffset, static_cast<int32_t>(offset));
  records::PutText(rec + archive::kIdxSenderOffset, archive::kIdxSenderSize, hdr->SenderId());
  if (index->Write(rec, static_cast<int>(sizeof rec), id) != 0) return Fail(err, kArchiveIndexFailed) == 0;
  if (recordId) *recordId = id;
  return true;
}

// Opens the file, lets a matching reader fill the header for the index entry, then passes the
// whole file to AddDocument. A null path or a file that cannot be opened gives kArchiveNoReader.
bool CEfileArchive::AddDocumentFile(const char* path, int* err) {
  if (err) *err = 0;
  auto file = std::make_unique<CFileRdr>();
  if (!path || !file->Open(path)) return Fail(err, kArchiveNoReader) == 0;
  struct stat st {};
  const int32_t modified = ::stat(path, &st) == 0 ? static_cast<int32_t>(st.st_mtime) : 0;
  TransmissionHeader hdr;
  int readerErr = 0;
  std::unique_ptr<CEfileRdr> reader(CreateReader(file.get(), false, &readerErr));
  if (reader) {
    reader->ReadHeader(&hdr);
    // A document time of -1 after reading means the document gave none, so the file's modification
    // time stands in, or 0 if stat failed.
    if (hdr.DocumentTime() == -1) hdr.SetDocumentTime(modified);
  } else {
    // What the host's tools left after sending is kept even when no reader knows its kind: the
    // archive is the user's record of what went out.
    hdr.SetDocumentTime(modified);
  }
  // The reader was built on the same file object and is destroyed before AddDocument reads from
  // it. Where it left the read position does not matter, as AddDocument rewinds.
  reader.reset();
  return AddDocument(file.get(), &hdr, nullptr, err);
}

// Goes to the first index entry at or after the transmission number and steps through those with
// the same number until the kind fits, since documents of several kinds can share a number.
// record34, if given, must have room for a whole index record.
bool CEfileArchive::FindDocument(long transmissionNumber, int kind, unsigned char* record34, int* status) {
  if (!CBtrvEx::IsOpen() || RecordLength() != static_cast<int>(archive::kIndexRecordSize)) return false;
  unsigned char rec[archive::kIndexRecordSize];
  unsigned char key[4];
  records::PutI32(key, static_cast<int32_t>(transmissionNumber));
  int st = 0;
  int rc = GetFixedGTE(rec, key, 4, 1, &st);
  while (rc == 0 && records::GetI32(rec + archive::kIdxTransmissionOffset) == static_cast<int32_t>(transmissionNumber)) {
    // The kind is the single byte at the start of the stored kind word, so a `kind` above 255
    // matches nothing.
    if (static_cast<int>(rec[archive::kIdxKindWordOffset]) == kind) {
      if (record34) std::memcpy(record34, rec, sizeof rec);
      if (status) *status = records::GetU16(rec + archive::kIdxStatusOffset);
      return true;
    }
    rc = GetFixedNext(true, rec, 1, &st);
  }
  return false;
}

// Records an answer on the entry of the document it belongs to, not on the answer's own entry.
// Returns the status written, or -1 when nothing changed: no transmission number, a kind not
// handled here, no matching entry, an entry already final, or a failed write.
int CEfileArchive::UpdateStatus(const TransmissionHeader* hdr) {
  if (!hdr || hdr->TransmissionNumber() == 0) return -1;
  const bool hasText = hdr->AreaByte(TransmissionHeader::kStatusText.offset) != 0;
  int lookup = 0;
  int status = 0;
  switch (hdr->DocumentKind()) {
    case kDocTransmissionReport:
      lookup = kDocTransmissionReport;
      status = hasText ? archive::kStatusReportWithText : archive::kStatusReportNoText;
      break;
    case kDocXmlAck:
      // An XML acknowledgement looks up the transmission report with its number, because that is
      // the entry it completes. In the same way a summary or a 151 below looks up the 813.
      lookup = kDocTransmissionReport;
      status = archive::kStatusFinal;
      break;
    case kDocEdi813:
      lookup = kDocEdi813;
      status = archive::kStatusOutgoing813;
      break;
    case kDocTransmissionSummary:
      lookup = kDocEdi813;
      status = hasText ? archive::kStatusReportWithText : archive::kStatusReportNoText;
      break;
    case kDocEdi151:
      lookup = kDocEdi813;
      status = archive::kStatusFinal;
      break;
    default:
      return -1;
  }
  unsigned char rec[archive::kIndexRecordSize];
  int current = 0;
  if (!FindDocument(hdr->TransmissionNumber(), lookup, rec, &current)) return -1;
  // Final is an end state: an answer that arrives late or is processed twice must not set the
  // entry back.
  if (current == archive::kStatusFinal) return -1;
  // The record read by FindDocument is written back under its own id with only the status changed,
  // so its offset and the other fields stay as they were.
  records::PutU16(rec + archive::kIdxStatusOffset, static_cast<uint16_t>(status));
  if (Write(rec, static_cast<int>(sizeof rec), records::GetI32(rec + archive::kIdxIdOffset)) != 0) return -1;
  return status;
}

// The archive keeps no pointer to the new reader, so the caller must delete it. Only the data file
// has to be open; the index is not tested.
bool CEfileArchive::OpenReader(CArchFileRdr** out) {
  if (!out || !CSeqFileStore::IsOpen()) return false;
  *out = new CArchFileRdr(this);
  return true;
}

}  // namespace kx

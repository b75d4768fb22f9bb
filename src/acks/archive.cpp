#include "acks/archive.h"

#include <fcntl.h>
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
constexpr int64_t kMaxDataFile = 0x7fffffff;

int Fail(int* err, int code) {
  if (err) *err = code;
  return code;
}

int ArchiveProgramNumber(int programKind) { return programKind == 4 ? 5013 : programKind; }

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
  if (!path) throw platform::ComError(platform::E_INVALIDARG_HR, "null file path");
  path_ = path;
}

bool CSeqFileStore::OpenReadWrite() {
  CloseFile();
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

void CSeqFileStore::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int64_t CSeqFileStore::Length() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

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

bool CSeqFileStore::Flush() {
  if (fd_ < 0 || ::fsync(fd_) != 0) {
    lastError_ = fd_ < 0 ? EBADF : errno;
    return false;
  }
  return true;
}

// ---- Index records --------------------------------------------------------------------------------

ArchiveIndexRecord ArchiveIndexRecord::Decode(const unsigned char* b) {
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

bool CEfileArchive::Open(const char* dataPath, const char* indexPath) {
  if (!dataPath || !indexPath) return false;
  const std::string data(dataPath);
  const std::size_t slash = data.rfind('/');
  if (slash != std::string::npos) platform::MakeDirectories(data.substr(0, slash));
  SetFilePath(dataPath);
  if (!OpenReadWrite()) return false;
  if (::access(indexPath, F_OK) != 0 && KXFlat_CreateDB(indexPath, 41, 4, 1) != 0) return false;
  if (CBtrvEx::Init(indexPath, 0, nullptr) != 0) return false;
  indexPath_ = indexPath;
  return true;
}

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

bool CEfileArchive::AddDocument(CRdr* source, const TransmissionHeader* hdr, int* recordId, int* err) {
  if (err) *err = 0;
  if (!IsArchiveOpen()) return Fail(err, kArchiveNotOpen) == 0;
  if (!source || !hdr) return Fail(err, kArchiveReadFailed) == 0;
  int id = 1;
  NextId(&id);
  const int declared = source->Length();
  if (declared < 0) return Fail(err, kArchiveReadFailed) == 0;

  const int64_t offset = CSeqFileStore::Length();
  if (offset < 0) return Fail(err, kArchiveWriteFailed) == 0;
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

  if (!source->Rewind()) return Fail(err, kArchiveReadFailed) == 0;
  std::vector<char> piece(kCopyPiece);
  int64_t copied = 0;
  for (;;) {
    int got = 0;
    int readErr = 0;
    const bool more = source->Read(piece.data(), kCopyPiece, &got, &readErr);
    if (readErr != 0) return Fail(err, kArchiveReadFailed) == 0;
    if (!more || got <= 0) break;
    if (offset + static_cast<int64_t>(archive::kHeaderSize) + copied + got + archive::kTrailerSize > kMaxDataFile)
      return Fail(err, kArchiveTooLarge) == 0;
    if (!WriteAt(offset + archive::kHeaderSize + copied, piece.data(), static_cast<std::size_t>(got)))
      return Fail(err, kArchiveWriteFailed) == 0;
    copied += got;
  }
  // A source that delivered another count than it announced (a file that changed meanwhile) is kept as
  // delivered: the header must describe the bytes that are really there.
  if (copied != declared) {
    records::PutI32(header + archive::kLengthOffset, static_cast<int32_t>(copied));
    records::PutI32(header + archive::kLength2Offset, static_cast<int32_t>(copied));
    if (!WriteAt(offset, header, sizeof header)) return Fail(err, kArchiveWriteFailed) == 0;
  }
  unsigned char trailer[archive::kTrailerSize];
  records::PutI32(trailer, static_cast<int32_t>(offset));
  if (!WriteAt(offset + archive::kHeaderSize + copied, trailer, sizeof trailer))
    return Fail(err, kArchiveWriteFailed) == 0;
  // The bytes are on disk before the index names them.
  if (!Flush()) return Fail(err, kArchiveWriteFailed) == 0;

  unsigned char rec[archive::kIndexRecordSize] = {};
  records::PutI32(rec + archive::kIdxIdOffset, id);
  records::PutI32(rec + archive::kIdxTransmissionOffset, hdr->TransmissionNumber());
  records::PutU16(rec + archive::kIdxStatusOffset,
                  static_cast<uint16_t>(hdr->AcceptedCount() == 0 ? archive::kStatusNoneAccepted : archive::kStatusNew));
  records::PutI32(rec + archive::kIdxDocumentTimeOffset, hdr->DocumentTime());
  records::PutU32(rec + archive::kIdxKindWordOffset, hdr->KindWord());
  records::PutI32(rec + archive::kIdxReturnFamilyOffset, hdr->ReturnFamily());
  records::PutI32(rec + archive::kIdxRecordOffsetOffset, static_cast<int32_t>(offset));
  records::PutText(rec + archive::kIdxSenderOffset, archive::kIdxSenderSize, hdr->SenderId());
  if (Write(rec, static_cast<int>(sizeof rec), id) != 0) return Fail(err, kArchiveIndexFailed) == 0;
  if (recordId) *recordId = id;
  return true;
}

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
    if (hdr.DocumentTime() == -1) hdr.SetDocumentTime(modified);
  } else {
    // What the host's tools left after sending is kept even when no reader knows its kind: the
    // archive is the user's record of what went out.
    hdr.SetDocumentTime(modified);
  }
  reader.reset();
  return AddDocument(file.get(), &hdr, nullptr, err);
}

bool CEfileArchive::FindDocument(long transmissionNumber, int kind, unsigned char* record34, int* status) {
  if (!CBtrvEx::IsOpen() || RecordLength() != static_cast<int>(archive::kIndexRecordSize)) return false;
  unsigned char rec[archive::kIndexRecordSize];
  unsigned char key[4];
  records::PutI32(key, static_cast<int32_t>(transmissionNumber));
  int st = 0;
  int rc = GetFixedGTE(rec, key, 4, 1, &st);
  while (rc == 0 && records::GetI32(rec + archive::kIdxTransmissionOffset) == static_cast<int32_t>(transmissionNumber)) {
    if (static_cast<int>(rec[archive::kIdxKindWordOffset]) == kind) {
      if (record34) std::memcpy(record34, rec, sizeof rec);
      if (status) *status = records::GetU16(rec + archive::kIdxStatusOffset);
      return true;
    }
    rc = GetFixedNext(true, rec, 1, &st);
  }
  return false;
}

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
  if (current == archive::kStatusFinal) return -1;
  records::PutU16(rec + archive::kIdxStatusOffset, static_cast<uint16_t>(status));
  if (Write(rec, static_cast<int>(sizeof rec), records::GetI32(rec + archive::kIdxIdOffset)) != 0) return -1;
  return status;
}

bool CEfileArchive::OpenReader(CArchFileRdr** out) {
  if (!out || !CSeqFileStore::IsOpen()) return false;
  *out = new CArchFileRdr(this);
  return true;
}

}  // namespace kx

/*
 * Delivers bytes from three kinds of source: a file descriptor, a block of memory, and one
 * document inside the archive's data file. A source is first opened, attached or selected; each
 * Read then continues where the last one stopped and may deliver fewer bytes than asked. The end
 * shows as false with zero bytes and a zero error code, so callers can loop until false and use
 * the code to tell a failure from the end.
 */
#include "acks/readers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "acks/archive.h"
#include "acks/archive_format.h"
#include "acks/record_fields.h"

namespace kx {

CRdr::CRdr() = default;
CRdr::~CRdr() = default;

// A null text gives an empty name, and snprintf cuts a longer one to fit name_.
void CRdr::SetDisplayName(const char* text) {
  std::snprintf(name_, sizeof name_, "%s", text ? text : "");
}

// Reduces a path to a short 8.3 name, splitting at the last slash or backslash and then at the
// last dot: "in/acknowledge.data" becomes "acknowle.dat". A name without a dot still gets one at
// its end. A null path leaves the old name in place.
void CRdr::SetName(const char* path) {
  if (!path) return;
  const std::string p(path);
  const std::size_t slash = p.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  const std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : base.substr(dot + 1);
  std::snprintf(name_, sizeof name_, "%.8s.%.3s", stem.c_str(), ext.c_str());
}

// ---- CFileRdr -------------------------------------------------------------------------------------

CFileRdr::~CFileRdr() {
  if (fd_ >= 0) ::close(fd_);
}

bool CFileRdr::Open(const char* path, bool followLinks) {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  mode_ = kOpenedByPath;
  SetDisplayName(path);
  if (!path) {
    lastError_ = EINVAL;
    return false;
  }
  // With O_NOFOLLOW the open fails when the last part of the path is a symbolic link; O_CLOEXEC
  // keeps the descriptor out of programs started by exec.
  fd_ = ::open(path, O_RDONLY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
  if (fd_ < 0) {
    lastError_ = errno;
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A folder or a device named like an acknowledgement is not a document.
    lastError_ = ::fstat(fd_, &st) != 0 ? errno : EISDIR;
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

void CFileRdr::Attach(int descriptor) {
  // The reader takes over the descriptor and closes it in its destructor. Attaching the one
  // already held must not close it, or fd_ would name a closed file.
  if (fd_ >= 0 && fd_ != descriptor) ::close(fd_);
  fd_ = descriptor;
  mode_ = kAttachedDescriptor;
  Rewind();
}

// Asks the file system for the size, so the read position does not move; -1 means failure, with
// the reason in lastError_.
int CFileRdr::Length() {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    lastError_ = fd_ < 0 ? EBADF : errno;
    return -1;
  }
  // Sources count in 32-bit words; a larger file is not a document this module reads.
  if (st.st_size > 0x7fffffff) {
    lastError_ = EFBIG;
    return -1;
  }
  return static_cast<int>(st.st_size);
}

bool CFileRdr::Read(void* buffer, int size, int* got, int* err) {
  if (size <= 0 || !buffer) {
    if (got) *got = 0;
    if (err) *err = 0;
    return false;
  }
  ssize_t n;
  // A signal can interrupt the read before any byte arrives; that is not an error, so the read is
  // repeated.
  do {
    n = ::read(fd_, buffer, static_cast<std::size_t>(size));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    lastError_ = errno;
    if (err) *err = lastError_;
    if (got) *got = 0;
    return false;
  }
  if (err) *err = 0;
  if (got) *got = static_cast<int>(n);
  return n != 0;
}

bool CFileRdr::Rewind() {
  if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    lastError_ = fd_ < 0 ? EBADF : errno;
    return false;
  }
  return true;
}

bool CFileRdr::Close() {
  if (fd_ < 0) return false;
  ::close(fd_);
  fd_ = -1;
  return true;
}

// ---- CMemFileRdr ----------------------------------------------------------------------------------

void CMemFileRdr::Attach(const char* buffer, int length, const char* name) {
  // Only the pointer is kept, so the caller's memory must outlive the reading. A negative length
  // counts as empty.
  buffer_ = buffer;
  length_ = length < 0 ? 0 : length;
  position_ = 0;
  SetName(name);
}

bool CMemFileRdr::Read(void* buffer, int size, int* got, int* err) {
  if (err) *err = 0;
  if (!buffer_ || position_ >= length_ || size <= 0 || !buffer) {
    if (got) *got = 0;
    return false;
  }
  const int n = size < length_ - position_ ? size : length_ - position_;
  std::memcpy(buffer, buffer_ + position_, static_cast<std::size_t>(n));
  position_ += n;
  if (got) *got = n;
  return true;
}

// ---- CArchFileRdr ---------------------------------------------------------------------------------

bool CArchFileRdr::Select(int offset) {
  offset_ = offset;
  // The cursor is cleared before any check, so after a failed Select Read refuses with EBADF
  // instead of continuing in the previous document.
  cursorOffset_ = -1;
  cursorLength_ = 0;
  cursorConsumed_ = 0;
  if (!file_ || !file_->IsOpen() || offset < 0) {
    lastError_ = EBADF;
    return false;
  }
  unsigned char header[archive::kHeaderSize];
  if (file_->ReadAt(offset, header, sizeof header) != static_cast<int64_t>(sizeof header)) {
    lastError_ = file_->LastError() ? file_->LastError() : EIO;
    return false;
  }
  const int32_t length = records::GetI32(header + archive::kLength2Offset);
  const int64_t fileLength = file_->Length();
  // The header must state the expected size and carry the magic bytes, and the body must end
  // within the file. The sum is done in 64 bits because a 32-bit offset plus length could
  // overflow.
  if (records::GetU32(header + archive::kHeaderSizeOffset) != archive::kHeaderSize ||
      std::memcmp(header + archive::kMagicOffset, archive::kMagic, archive::kMagicSize) != 0 || length < 0 ||
      fileLength < 0 || offset + static_cast<int64_t>(archive::kHeaderSize) + length > fileLength) {
    lastError_ = EILSEQ;
    return false;
  }
  cursorOffset_ = offset;
  cursorLength_ = length;
  return true;
}

bool CArchFileRdr::Read(void* buffer, int size, int* got, int* err) {
  if (got) *got = 0;
  if (err) *err = 0;
  if (cursorOffset_ < 0) {
    lastError_ = EBADF;
    if (err) *err = lastError_;
    return false;
  }
  const int remaining = cursorLength_ - cursorConsumed_;
  // Keeps the read inside this document, since other data may follow it in the file: with length
  // 100 and 80 consumed, a request for 50 becomes 20.
  const int want = size < remaining ? size : remaining;
  // At the end the source says so like every other source (false, nothing delivered), so copy loops
  // that read until false end.
  if (want <= 0 || !buffer) return false;
  const int64_t n =
      file_->ReadAt(static_cast<int64_t>(cursorOffset_) + archive::kHeaderSize + cursorConsumed_, buffer,
                    static_cast<std::size_t>(want));
  if (n < 0) {
    lastError_ = file_->LastError();
    if (err) *err = lastError_;
    return false;
  }
  // Advances by what was really read, so a short read resumes at the right byte.
  cursorConsumed_ += static_cast<int>(n);
  if (got) *got = static_cast<int>(n);
  return n > 0;
}

}  // namespace kx

// The web bridge's download answer as it arrives, apart from the connection, so that what it does
// with any bytes can be checked without a server (fuzz/fuzz_web_bridge_download.cpp).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "acks/web_bridge.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace kx::bridge {

// The download file. Pieces go to a private temporary file beside it, which takes the file's name
// only once the download is complete: a transfer that breaks off halfway leaves neither a partial
// acknowledgement to be taken for a whole one nor a damaged earlier file. Nothing is created before
// the first piece, so an answer that carries only a code leaves an existing file as it was.
class DownloadFile {
 public:
  explicit DownloadFile(std::string path) : path_(std::move(path)) {}
  ~DownloadFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) platform::RemoveFile(temporary_);
  }
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  void Write(const char* data, std::size_t length) {
    if (fd_ < 0 && temporary_.empty()) Create();
    while (length > 0) {
      const ssize_t n = ::write(fd_, data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail(n < 0 ? errno : ENOSPC);
      data += n;
      length -= static_cast<std::size_t>(n);
    }
  }

  // Gives the written pieces the file's name; without pieces, nothing happens.
  void Commit() {
    if (temporary_.empty()) return;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) Fail(errno);
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) Fail(errno);
    temporary_.clear();
  }

 private:
  void Create() {
    std::string name = PartialDownloadTemplate(path_);
    // mkstemp: a fresh name opened exclusively with mode 0600, so no planted link is followed.
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) Fail(errno);
    temporary_ = name;
  }

  [[noreturn]] void Fail(int err) {
    throw platform::FileError(path_, err, "cannot write " + path_ + ": " + std::strerror(err));
  }

  std::string path_;
  std::string temporary_;  // the pieces so far; removed unless committed
  int fd_ = -1;
};

// The code after a marker, read as the answer arrives: skips to the first digit or minus sign and
// takes at most 4 consecutive digits and minus signs (as MarkerCode does on a whole text).
class MarkerCodeReader {
 public:
  // Takes more text after the marker; true once the code can no longer change.
  bool Take(const char* data, std::size_t length) {
    for (std::size_t i = 0; i < length && !done_; ++i) {
      const bool codeChar = data[i] == '-' || (data[i] >= '0' && data[i] <= '9');
      if (codeChar) {
        digits_[count_++] = data[i];
        done_ = count_ == 4;
      } else {
        done_ = count_ > 0;
      }
    }
    return done_;
  }
  bool Done() const { return done_; }
  long Code() const { return MarkerCode(digits_, count_); }

 private:
  char digits_[4] = {};
  std::size_t count_ = 0;
  bool done_ = false;
};

// A download answer as it arrives. A 2xx answer is written in pieces of kPieceSize: every piece
// before the one where a marker starts is written; that piece ends the download with the marker's
// code. A marker cut by a piece boundary counts for the piece where it starts, so it never lands in
// the file. Any other answer is only searched for a marker (an error page is no file). At most one
// piece plus the marker's length is held, whatever the size of the answer.
class DownloadStream {
 public:
  DownloadStream(const std::string& path, std::size_t maxErrorBytes, std::size_t maxFileBytes)
      : file_(path), maxErrorBytes_(maxErrorBytes), maxFileBytes_(maxFileBytes) {}

  // Takes the next bytes of a body answered with `status`; false once the result is settled (the
  // marker's code is complete), so the rest of the answer need not be read. Raises FileError when
  // writing fails, InternetError for an error page longer than maxErrorBytes without marker and for a
  // download longer than maxFileBytes (a bridge that never stops sending must not fill the disk).
  bool Take(const char* data, std::size_t length, int status) {
    if (!started_) {
      started_ = true;
      writing_ = status >= 200 && status <= 299;
    }
    while (length > 0 && !marker_) {
      const std::size_t n = std::min(length, kWindow - window_.size());
      window_.append(data, n);
      data += n;
      length -= n;
      seen_ += n;
      const std::size_t limit = writing_ ? maxFileBytes_ : maxErrorBytes_;
      // Over the limit, a marker the window holds still settles the answer: only a longer answer
      // without one fails (a limit shorter than a piece would otherwise refuse a short code page).
      if (seen_ > limit) {
        if (FindMarker()) break;
        throw platform::InternetError(0, "answer larger than " + std::to_string(limit) + " bytes");
      }
      if (window_.size() < kWindow) break;
      // A full window holds the piece and the bytes a marker starting in it may reach into.
      if (FindMarker()) break;
      if (writing_) file_.Write(window_.data(), kPieceSize);
      window_.erase(0, kPieceSize);
    }
    if (marker_) code_.Take(data, length);
    return !code_.Done();
  }

  // After the whole answer: the marker's code; else for a 2xx answer the rest written and
  // kFileReceived; else nothing (an error page without marker).
  std::optional<int> Finish(int status) {
    if (!started_) writing_ = status >= 200 && status <= 299;
    if (!marker_ && !FindMarker() && writing_) {
      // Less than a piece and the marker's length: the last piece, or two where no marker can start.
      if (!window_.empty()) file_.Write(window_.data(), window_.size());
    }
    if (writing_) file_.Commit();  // the pieces before a marker are the file
    if (marker_) return static_cast<int>(code_.Code());
    if (writing_) return kFileReceived;
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kMarkerLength = 3;
  static_assert(std::char_traits<char>::length(kMarker) == kMarkerLength);
  static constexpr std::size_t kWindow = kPieceSize + kMarkerLength - 1;

  // Looks for a marker in the window; on finding one, the text after it goes to the code reader.
  bool FindMarker() {
    const std::size_t at = window_.find(kMarker);
    if (at == std::string::npos) return false;
    marker_ = true;
    code_.Take(window_.data() + at + kMarkerLength, window_.size() - at - kMarkerLength);
    window_.clear();
    return true;
  }

  DownloadFile file_;
  std::size_t maxErrorBytes_;
  std::size_t maxFileBytes_;
  std::string window_;  // the current piece and what follows it, at most kWindow bytes
  MarkerCodeReader code_;
  std::size_t seen_ = 0;  // bytes of the answer so far
  bool started_ = false;
  bool writing_ = false;
  bool marker_ = false;
};

}  // namespace kx::bridge

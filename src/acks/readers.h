// Byte sources: where a document reader takes its bytes from. A file on disk (CFileRdr), a buffer in
// memory (CMemFileRdr) or one record of the e-file archive's data file (CArchFileRdr).
//
// Sources never throw: operations report through their result and the last-error word (the C
// library's errno captured at the failing call).
#pragma once

#include <cstdint>

namespace kx {

class CRdr {
 public:
  enum OpenMode : int { kNotOpen = 0, kOpenedByPath = 1, kAttachedDescriptor = 2 };
  static constexpr int kNameSize = 260;

  CRdr();
  virtual ~CRdr();
  CRdr(const CRdr&) = delete;
  CRdr& operator=(const CRdr&) = delete;

  // With a non-null path, the display name becomes the first 8 characters of the base name, a dot and
  // the first 3 characters of the extension ("ABCDEFGH.xml" for ".../ABCDEFGHIJ.xmlz"). Both '/' and
  // '\\' separate folders.
  virtual void SetName(const char* path);
  virtual void SetId(int id) { id_ = id; }
  virtual bool GetId(int* out) const {
    if (out) *out = id_;
    return true;
  }
  // Total bytes the source can deliver; -1 on error.
  virtual int Length() = 0;
  // Delivers up to `size` bytes into `buffer`; *got (when given) the count, *err (when given) an errno
  // or 0. True when at least one byte was delivered.
  virtual bool Read(void* buffer, int size, int* got, int* err) = 0;
  virtual const char* Name() const { return name_; }
  virtual int LastError() const { return lastError_; }
  virtual bool Rewind() = 0;
  virtual bool Close() { return true; }

  int Mode() const { return mode_; }

 protected:
  void SetDisplayName(const char* text);  // copies at most 259 characters
  int mode_ = kNotOpen;
  char name_[kNameSize] = {};
  int id_ = 0;
  int position_ = 0;
  int lastError_ = 0;
};

// A file, read through its descriptor.
class CFileRdr : public CRdr {
 public:
  CFileRdr() = default;
  ~CFileRdr() override;

  // Opens `path` read-only (mode 1; the display name is the path, at most 259 characters). False with
  // LastError() set when it cannot be opened. A descriptor held before is closed. With `followLinks`
  // false a symbolic link is not opened (ELOOP): files that arrive from outside are read only where
  // they lie.
  bool Open(const char* path, bool followLinks = true);
  // Takes over `descriptor` (mode 2; the source closes it), closing one held before, then rewinds.
  void Attach(int descriptor);
  int Descriptor() const { return fd_; }

  int Length() override;
  bool Read(void* buffer, int size, int* got, int* err) override;
  bool Rewind() override;
  // False when no descriptor was open.
  bool Close() override;

 private:
  int fd_ = -1;
};

// A buffer in memory, not owned: it must outlive the source.
class CMemFileRdr : public CRdr {
 public:
  CMemFileRdr() = default;
  // Takes the buffer and its length (a negative length counts as 0), rewinds, and names the source
  // after `name` (SetName; null leaves the name empty).
  void Attach(const char* buffer, int length, const char* name);

  int Length() override { return length_; }
  bool Read(void* buffer, int size, int* got, int* err) override;
  bool Rewind() override {
    position_ = 0;
    return true;
  }

 private:
  const char* buffer_ = nullptr;
  int length_ = 0;
};

class CSeqFileStore;

// One document of the archive's data file (created by CEfileArchive::OpenReader). The data file is the
// archive's and must outlive the source. Nothing can be read before a successful Select.
class CArchFileRdr : public CRdr {
 public:
  explicit CArchFileRdr(CSeqFileStore* dataFile) : file_(dataFile) {}

  // Locates the archive record whose header starts at `offset`: false when the header cannot be read
  // whole, its size word is not 96 or its magic does not match, or its length runs past the file's
  // end (a torn record).
  bool Select(int offset);
  int Length() override { return cursorLength_; }
  bool Read(void* buffer, int size, int* got, int* err) override;
  bool Rewind() override { return Select(offset_); }

 private:
  CSeqFileStore* file_;
  int offset_ = -1;
  int cursorOffset_ = -1;
  int cursorLength_ = 0;
  int cursorConsumed_ = 0;
};

}  // namespace kx

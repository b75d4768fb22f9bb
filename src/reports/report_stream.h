// Writing report files: the block stream on an open descriptor, and the pages and items assembled in
// memory and appended to it (format in reports/report_format.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kx::report {

class ReportStream {
 public:
  ReportStream() = default;
  ~ReportStream();
  ReportStream(const ReportStream&) = delete;
  ReportStream& operator=(const ReportStream&) = delete;

  // Starts a stream on `fd` (which stays the caller's: Close does not close it). False for a
  // negative descriptor.
  bool Open(int fd, uint32_t base = 0, unsigned char streamType = 0, int kind = kListKind);
  // Appends `length` bytes, leaving `reserve` bytes of the block free besides; a block too full for
  // them is written first. False when the stream is full, a write failed, or the bytes cannot fit
  // even an empty block: the report then ends where it ends.
  bool Append(const void* bytes, std::size_t length, std::size_t reserve);
  // Appends the end byte and writes the last block (when anything was written). Idempotent.
  void Close();

  bool IsOpen() const { return fd_ >= 0; }
  // The block limit was reached or a write failed: later appends are dropped.
  bool Full() const { return full_; }
  bool WriteFailed() const { return writeFailed_; }
  int BlocksWritten() const { return blocksWritten_; }

  static constexpr int kListKind = 11;

 private:
  bool WriteBlock();

  int fd_ = -1;
  std::unique_ptr<unsigned char[]> block_;
  std::size_t held_ = 0;
  int blocksWritten_ = 0;
  bool full_ = false;
  bool writeFailed_ = false;
  bool anything_ = false;
  char name_[28] = {};
  unsigned char streamType_ = 0;
  uint32_t base_ = 0;
  int kind_ = kListKind;
};

// Elements (tag and value) of a page or an item.
class ElementBuffer {
 public:
  // A text element; an empty text writes nothing.
  void AddText(int tag, std::string_view text);
  void AddNumber(int tag, int32_t value);  // type 1
  void AddShort(int tag, int16_t value);   // type 8
  const std::vector<unsigned char>& Bytes() const { return bytes_; }
  // Appends the elements one by one; stops at an element of unknown type. False when an append failed.
  bool AppendTo(ReportStream& stream) const;

 private:
  void Reserve(std::size_t more);
  std::vector<unsigned char> bytes_;
};

class ReportItem : public ElementBuffer {
 public:
  ReportItem(int id, int index) : id_(id), index_(index) {}
  int Id() const { return id_; }
  int Index() const { return index_; }

 private:
  int id_;
  int index_;
};

class ReportPage : public ElementBuffer {
 public:
  // `form`: three characters (shorter names are padded with blanks).
  explicit ReportPage(std::string_view form, unsigned char flag = 0);
  // Adds item `index` (0..12) with `id`, replacing one there; null for an index out of range.
  ReportItem* AddItem(int id, int index);
  ReportItem* Item(int index);
  const std::string& Form() const { return form_; }
  // Appends the page: header, page elements, items in index order, end mark. False when the stream
  // dropped any of it.
  bool WriteTo(ReportStream& stream) const;

 private:
  std::string form_;
  unsigned char flag_;
  std::array<std::unique_ptr<ReportItem>, 13> items_;
};

}  // namespace kx::report

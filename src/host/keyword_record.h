// Layout of a client's keyword record (family record 22), as the host generates it.
//
//   header (20 bytes): "KW22", u32 version (1), u32 entry count, u32 length of the whole record,
//                      u32 reserved (0)
//   entries, packed:   i32 keyword, i32 group row (0 for a plain keyword), u16 text length, text bytes
//                      (no terminator)
//
// A group occurrence is an entry of its group keyword whose text is the row text, a blank and the
// row number; the keywords written into the occurrence follow it with the same group row.
// All integers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace keyword_record {
inline constexpr std::size_t kHeaderSize = 20;
inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kVersionOffset = 4;
inline constexpr std::size_t kCountOffset = 8;
inline constexpr std::size_t kLengthOffset = 12;
inline constexpr std::size_t kEntryFixedSize = 10;  // keyword, row, text length
inline constexpr std::size_t kEntryKeywordOffset = 0;
inline constexpr std::size_t kEntryRowOffset = 4;
inline constexpr std::size_t kEntryLengthOffset = 8;
inline constexpr int kRecordNumber = 22;
inline constexpr std::size_t kMaxRecordSize = 65535;
inline constexpr char kMagic[4] = {'K', 'W', '2', '2'};
inline constexpr uint32_t kVersion = 1;
static_assert(kEntryLengthOffset + 2 == kEntryFixedSize);
static_assert(kLengthOffset + 4 < kHeaderSize);

// One entry of a record, pointing into the record's bytes.
struct Entry {
  int32_t keyword = 0;
  int32_t row = 0;
  std::string_view text;
};

// Walks the entries of a record held in memory, checking every length against the bytes given:
// a header whose magic, version or length does not fit makes the record invalid (no entries), and
// an entry running past the record's end stops the walk with Corrupt() true.
class Reader {
 public:
  Reader(const void* data, std::size_t size) : p_(static_cast<const unsigned char*>(data)) {
    if (!p_ || size < kHeaderSize) return;
    for (std::size_t i = 0; i < 4; ++i) {
      if (p_[kMagicOffset + i] != static_cast<unsigned char>(kMagic[i])) return;
    }
    uint32_t length = U32(kLengthOffset);
    if (U32(kVersionOffset) != kVersion || length < kHeaderSize || length > size) return;
    end_ = length;
    count_ = U32(kCountOffset);
    at_ = kHeaderSize;
    valid_ = true;
  }
  bool Valid() const { return valid_; }
  uint32_t Count() const { return count_; }
  bool Corrupt() const { return corrupt_; }
  // The next entry; false at the end of the record or at a malformed entry.
  bool Next(Entry* entry) {
    if (!valid_ || corrupt_ || read_ == count_) return false;
    if (end_ - at_ < kEntryFixedSize) return Fail();
    std::size_t length = static_cast<std::size_t>(p_[at_ + kEntryLengthOffset]) |
                         static_cast<std::size_t>(p_[at_ + kEntryLengthOffset + 1]) << 8;
    if (end_ - at_ - kEntryFixedSize < length) return Fail();
    entry->keyword = static_cast<int32_t>(U32(at_ + kEntryKeywordOffset));
    entry->row = static_cast<int32_t>(U32(at_ + kEntryRowOffset));
    entry->text = std::string_view(reinterpret_cast<const char*>(p_ + at_ + kEntryFixedSize), length);
    at_ += kEntryFixedSize + length;
    ++read_;
    return true;
  }

 private:
  uint32_t U32(std::size_t offset) const {
    return static_cast<uint32_t>(p_[offset]) | static_cast<uint32_t>(p_[offset + 1]) << 8 |
           static_cast<uint32_t>(p_[offset + 2]) << 16 | static_cast<uint32_t>(p_[offset + 3]) << 24;
  }
  bool Fail() {
    corrupt_ = true;
    return false;
  }
  const unsigned char* p_;
  std::size_t end_ = 0;
  std::size_t at_ = 0;
  uint32_t count_ = 0;
  uint32_t read_ = 0;
  bool valid_ = false;
  bool corrupt_ = false;
};
}  // namespace keyword_record

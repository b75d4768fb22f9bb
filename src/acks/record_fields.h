// Byte-level access to the fields of the stored records (transmission header, return result): 32-bit
// little-endian integers whatever the host's byte order, and zero-terminated 8-bit texts in fixed
// fields. Every accessor is bounded by its field, so a record read from a file can hold any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kx::records {

// A field of a record: where it starts and how many bytes it holds.
struct Field {
  std::size_t offset;
  std::size_t width;
  constexpr std::size_t End() const { return offset + width; }
};

inline uint32_t GetU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline void PutU32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v & 0xff);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xff);
  p[2] = static_cast<unsigned char>((v >> 16) & 0xff);
  p[3] = static_cast<unsigned char>((v >> 24) & 0xff);
}

inline int32_t GetI32(const unsigned char* p) { return static_cast<int32_t>(GetU32(p)); }
inline void PutI32(unsigned char* p, int32_t v) { PutU32(p, static_cast<uint32_t>(v)); }

inline uint16_t GetU16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline void PutU16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v & 0xff);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// The text of a field: up to its first zero byte, never beyond the field (a field without a
// terminator reads as its whole width).
inline std::string GetText(const unsigned char* p, std::size_t width) {
  const void* end = std::memchr(p, 0, width);
  const std::size_t n = end ? static_cast<std::size_t>(static_cast<const unsigned char*>(end) - p) : width;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Stores at most width-1 characters of `text` (it stops at a zero byte of its own) and zero-fills the
// rest of the field, so the text is always terminated and no stale bytes stay behind it.
inline void PutText(unsigned char* p, std::size_t width, std::string_view text) {
  if (width == 0) return;
  std::size_t n = text.size() < width - 1 ? text.size() : width - 1;
  if (n > 0) {
    if (const void* nul = std::memchr(text.data(), 0, n))
      n = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
    std::memcpy(p, text.data(), n);
  }
  std::memset(p + n, 0, width - n);
}

// The bytes of a stored record of `Size` bytes whose tail, from `AreaOffset` to the end, is an area
// that each document format lays out its own way. The record classes name their fields on top of the
// typed accessors here; the area is reached by absolute offset instead.
template <std::size_t Size, std::size_t AreaOffset>
class FixedRecord {
 public:
  static_assert(AreaOffset <= Size);
  using Field = records::Field;
  static constexpr std::size_t kSize = Size;
  static constexpr Field kFormatArea{AreaOffset, Size - AreaOffset};

  // The record's bytes, exactly as stored.
  const unsigned char* Bytes() const { return bytes_; }
  unsigned char* Bytes() { return bytes_; }
  void Clear() { *this = FixedRecord(); }

  // Raw access to the format-specific area by absolute offset. Reads outside the area give 0 and
  // writes outside it are ignored, so a reader's offset can never leave the record.
  unsigned char AreaByte(std::size_t offset) const { return InArea(offset, 1) ? bytes_[offset] : 0; }
  void SetAreaByte(std::size_t offset, unsigned char v) {
    if (InArea(offset, 1)) bytes_[offset] = v;
  }
  uint32_t AreaU32(std::size_t offset) const { return InArea(offset, 4) ? GetU32(bytes_ + offset) : 0; }
  void SetAreaU32(std::size_t offset, uint32_t v) {
    if (InArea(offset, 4)) PutU32(bytes_ + offset, v);
  }
  std::string AreaText(std::size_t offset, std::size_t width) const {
    return InArea(offset, width) ? GetText(bytes_ + offset, width) : std::string();
  }
  void SetAreaText(std::size_t offset, std::size_t width, std::string_view v) {
    if (InArea(offset, width)) PutText(bytes_ + offset, width, v);
  }

 protected:
  int32_t I32(Field f) const { return GetI32(bytes_ + f.offset); }
  void SetI32(Field f, int32_t v) { PutI32(bytes_ + f.offset, v); }
  std::string Text(Field f) const { return GetText(bytes_ + f.offset, f.width); }
  void SetText(Field f, std::string_view v) { PutText(bytes_ + f.offset, f.width, v); }

  unsigned char bytes_[Size] = {};

 private:
  static constexpr bool InArea(std::size_t offset, std::size_t width) {
    return offset >= kFormatArea.offset && width <= kSize && offset <= kSize - width;
  }
};

}  // namespace kx::records

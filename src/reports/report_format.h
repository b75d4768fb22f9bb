// The report file: the stream of report pages the transmission list writes and the host's viewer
// reads back.
//
// A report file is a run of blocks. Each block is a 265-byte header followed by its data bytes; the
// data of all blocks, read in order, is one byte stream of pages. A page is its header (the page
// mark, a three-character form name, a flag byte and a count byte), the page's own elements, its
// items (item start mark, 16-bit item id, two zero bytes, the item's elements, item end mark) and the
// page end mark. The stream ends with the end byte. Integers are little-endian.
//
// An element is a type byte (preceded by the flag byte when flagged), a 16-bit tag and a value whose
// length the type gives. The writer uses types 1 (32-bit number), 4 (zero-terminated text) and 8
// (16-bit number); the others exist in the format and are skipped by length when read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx::report {

// ---- Block header (265 bytes) ----------------------------------------------------------------------
inline constexpr std::size_t kBlockHeaderSize = 265;
inline constexpr std::size_t kBlockNumberOffset = 0;   // block number * 100000000 + base number
inline constexpr std::size_t kBlockFlagsOffset = 66;   // zero; bits 26 and 27 for stream type 8
inline constexpr std::size_t kHeaderSizeOffset = 72;   // 16-bit: 265
inline constexpr std::size_t kStreamTypeOffset = 75;   // the stream type byte
inline constexpr std::size_t kWrittenTimeOffset = 90;  // seconds since 1970 when the block was written
inline constexpr std::size_t kBlockSizeOffset = 96;    // 16-bit: 265 + data bytes
inline constexpr std::size_t kStreamNameOffset = 226;  // 28 characters
inline constexpr std::size_t kStreamNameSize = 28;

inline constexpr std::size_t kBlockBufferSize = 65535;
inline constexpr std::size_t kBlockDataCapacity = kBlockBufferSize - kBlockHeaderSize;  // 65270
// An append must leave this much of the capacity free (besides its reserve).
inline constexpr std::size_t kAppendMargin = 20;
// At most this many blocks make a report file; the rest of a report is dropped.
inline constexpr int kMaxBlocks = 10;
inline constexpr uint32_t kBlockNumberFactor = 100000000u;
inline constexpr uint32_t kStreamType8Flags = (1u << 26) | (1u << 27);
inline constexpr int kListStreamKind = 11;

static_assert(kBlockFlagsOffset + 4 <= kHeaderSizeOffset && kHeaderSizeOffset + 2 <= kStreamTypeOffset);
static_assert(kStreamTypeOffset < kWrittenTimeOffset && kWrittenTimeOffset + 4 <= kBlockSizeOffset);
static_assert(kBlockSizeOffset + 2 <= kStreamNameOffset);
static_assert(kStreamNameOffset + kStreamNameSize == 254 && 254 <= kBlockHeaderSize);
static_assert(kBlockDataCapacity == 65270);
// The 16-bit size word holds a whole block.
static_assert(kBlockBufferSize <= 0xffff);

// ---- Stream marks -----------------------------------------------------------------------------------
inline constexpr unsigned char kPageMark = 228;      // 0xE4, starts a page
inline constexpr unsigned char kPageEndMark = 239;   // 0xEF
inline constexpr unsigned char kItemMark = 14;
inline constexpr unsigned char kItemEndMark = 15;
inline constexpr unsigned char kFlaggedElement = 16; // precedes a flagged element's type byte
inline constexpr unsigned char kEndByte = 226;       // 0xE2, closes the stream

// Page header: mark, 3 form characters, flag byte, count byte.
inline constexpr std::size_t kPageHeaderSize = 6;
inline constexpr std::size_t kFormNameSize = 3;
inline constexpr std::size_t kPageHeaderReserve = 100;
inline constexpr std::size_t kItemMarkReserve = 20;
// Item start: mark, 16-bit id, two zero bytes.
inline constexpr std::size_t kItemHeaderSize = 5;
inline constexpr int kItemCount = 13;   // item indices 0..12
inline constexpr int kReturnItemId = 1000;
inline constexpr int kReturnItemIndex = 1;

static_assert(1 + kFormNameSize + 2 == kPageHeaderSize);

// ---- Elements ---------------------------------------------------------------------------------------
enum ElementType : unsigned char {
  kNumber = 1,     // 32-bit integer
  kText = 4,       // zero-terminated text
  kMarker = 6,     // no value
  kShort7 = 7,     // 16-bit value
  kShort = 8,      // 16-bit value
  kLong11 = 11,    // 32-bit value
  kFive = 18,      // 5 bytes
  kLong20 = 20,    // 32-bit value
};
inline constexpr std::size_t kElementHead = 3;  // type byte and 16-bit tag

// The length of an element of fixed-length type `type` (type, tag, value); 0 for text (its length is
// its text's plus 4) and for an unknown type.
constexpr std::size_t FixedElementLength(unsigned char type) {
  switch (type) {
    case kNumber: case kLong11: case kLong20: return 7;
    case kMarker: return 3;
    case kShort7: case kShort: return 5;
    case kFive: return 8;
    default: return 0;
  }
}
static_assert(FixedElementLength(kNumber) == kElementHead + 4 && FixedElementLength(kShort) == kElementHead + 2);
static_assert(FixedElementLength(kFive) == kElementHead + 5 && FixedElementLength(kMarker) == kElementHead);

// Buffers of pages and items grow in steps of this many bytes.
inline constexpr std::size_t kGrowthStep = 240;

// Page tags every report page ends with.
inline constexpr int kPageDateTag = 101;
inline constexpr int kPageNumberTag = 10000;

}  // namespace kx::report

// Layouts of the family records that hold a client's print-queue data and its paragraphs, as the host
// writes them and the module reads them back (through KXFlat_GetRec or CFamFile).
//
// Print-queue data: records 30, 31, ... (at most 10) of a client form one run. Every record of the run
// starts with an 8-byte header: a u32 holding the record's whole length (header included) and, at
// byte 7, a flag that is 1 when the next record of the run follows. The records can therefore be
// appended to one another and still be walked record by record.
//
//   record 30 (the identification record), besides the header:
//     bytes  8-37  family name (up to 30 characters, NUL-padded)
//     bytes 38-65  given name (up to 28 characters, NUL-padded)
//     bytes 78-88  social insurance number as "999-999-999"
//     bytes 100-   fields
//   records 31-39: fields from byte 8
//
// Fields are "Name=Value" lines separated by '\n', in Windows-1252 text.
//
// Paragraphs: records 7 and 8 each hold a list of paragraphs (notes and statements printed with the
// return), each paragraph named by a section letter and a number:
//   "PG01", u32 paragraph count, then per paragraph: u8 section letter, u8 reserved (0), u16 number,
//   u32 stated length, u16 line count, then per line u16 length and the line's bytes.
// All integers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace print_queue_data {
inline constexpr int kFirstRecord = 30;
inline constexpr int kMaxRecords = 10;
inline constexpr std::size_t kLengthOffset = 0;  // u32
inline constexpr std::size_t kMoreOffset = 7;    // u8: 1 when the next record follows
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kFamilyNameOffset = 8;
inline constexpr std::size_t kFamilyNameSize = 30;
inline constexpr std::size_t kGivenNameOffset = 38;
inline constexpr std::size_t kGivenNameSize = 28;
inline constexpr std::size_t kSinOffset = 78;
inline constexpr std::size_t kSinSize = 11;
inline constexpr std::size_t kFirstFieldsOffset = 100;  // fields of record 30
inline constexpr std::size_t kOtherFieldsOffset = 8;    // fields of records 31-39
static_assert(kLengthOffset + 4 <= kMoreOffset);
static_assert(kMoreOffset < kHeaderSize && kHeaderSize <= kFamilyNameOffset);
static_assert(kFamilyNameOffset + kFamilyNameSize == kGivenNameOffset);
static_assert(kGivenNameOffset + kGivenNameSize <= kSinOffset);
static_assert(kSinOffset + kSinSize <= kFirstFieldsOffset);
static_assert(kOtherFieldsOffset == kHeaderSize);
}  // namespace print_queue_data

namespace paragraph_record {
inline constexpr int kRecordKindA = 7;
inline constexpr int kRecordKindB = 8;
inline constexpr char kMagic[4] = {'P', 'G', '0', '1'};
inline constexpr std::size_t kHeaderSize = 8;          // magic, u32 count
inline constexpr std::size_t kParagraphFixedSize = 10;  // letter, reserved, u16 number, u32 length, u16 lines
inline constexpr std::size_t kLineFixedSize = 2;        // u16 length
}  // namespace paragraph_record

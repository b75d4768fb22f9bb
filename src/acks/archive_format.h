// The e-file archive's two stored formats.
//
// Data file: archive records one after another. Each is a 96-byte header, the document's bytes as
// received, and a 4-byte trailer holding the file offset of the record's own header (so the file can
// also be walked backwards from its end). Integers are 32-bit little-endian.
//
// Index file: one 34-byte record per archived document, kept in the host's record file (key 0 the
// record id, key 1 the transmission number).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx::archive {

// ---- Data file record header (96 bytes) -----------------------------------------------------------
inline constexpr std::size_t kHeaderSize = 96;
inline constexpr std::size_t kHeaderSizeOffset = 0;    // always 96
inline constexpr std::size_t kMagicOffset = 4;         // "0123456" and a zero byte
inline constexpr std::size_t kMagicSize = 8;
inline constexpr std::size_t kFormatOffset = 12;       // always 101
inline constexpr std::size_t kLengthOffset = 16;       // document length
inline constexpr std::size_t kLength2Offset = 20;      // the same length; readers use this one
inline constexpr std::size_t kArchivedTimeOffset = 24; // seconds since 1970
inline constexpr std::size_t kRecordIdOffset = 28;     // the index record id
inline constexpr std::size_t kReservedOffset = 32;     // 64 zero bytes
inline constexpr std::size_t kTrailerSize = 4;
inline constexpr char kMagic[kMagicSize] = {'0', '1', '2', '3', '4', '5', '6', '\0'};
inline constexpr uint32_t kFormatNumber = 101;

static_assert(kMagicOffset + kMagicSize == kFormatOffset);
static_assert(kFormatOffset + 4 == kLengthOffset && kLengthOffset + 4 == kLength2Offset);
static_assert(kLength2Offset + 4 == kArchivedTimeOffset && kArchivedTimeOffset + 4 == kRecordIdOffset);
static_assert(kRecordIdOffset + 4 == kReservedOffset && kReservedOffset + 64 == kHeaderSize);

// ---- Index record (34 bytes) ----------------------------------------------------------------------
inline constexpr std::size_t kIndexRecordSize = 34;
inline constexpr std::size_t kIdxIdOffset = 0;                  // key 0
inline constexpr std::size_t kIdxTransmissionOffset = 4;        // key 1
inline constexpr std::size_t kIdxStatusOffset = 8;              // 16-bit status code
inline constexpr std::size_t kIdxDocumentTimeOffset = 10;
inline constexpr std::size_t kIdxKindWordOffset = 14;           // kind in the low byte
inline constexpr std::size_t kIdxReturnFamilyOffset = 18;
inline constexpr std::size_t kIdxRecordOffsetOffset = 22;       // header offset in the data file
inline constexpr std::size_t kIdxZero1Offset = 26;
inline constexpr std::size_t kIdxSenderOffset = 27;             // 5 characters and a zero
inline constexpr std::size_t kIdxSenderSize = 6;
inline constexpr std::size_t kIdxZero2Offset = 33;

static_assert(kIdxTransmissionOffset == kIdxIdOffset + 4 && kIdxStatusOffset == kIdxTransmissionOffset + 4);
static_assert(kIdxDocumentTimeOffset == kIdxStatusOffset + 2 && kIdxKindWordOffset == kIdxDocumentTimeOffset + 4);
static_assert(kIdxReturnFamilyOffset == kIdxKindWordOffset + 4 && kIdxRecordOffsetOffset == kIdxReturnFamilyOffset + 4);
static_assert(kIdxZero1Offset == kIdxRecordOffsetOffset + 4 && kIdxSenderOffset == kIdxZero1Offset + 1);
static_assert(kIdxZero2Offset == kIdxSenderOffset + kIdxSenderSize && kIdxZero2Offset + 1 == kIndexRecordSize);

// ---- Status codes of an index record --------------------------------------------------------------
inline constexpr int kStatusNew = 0;             // archived
inline constexpr int kStatusOutgoing813 = 10;    // an outgoing EDI 813 was archived
inline constexpr int kStatusReportWithText = 20; // a transmission report or summary with a status text
inline constexpr int kStatusReportNoText = 30;   // the same without a status text
inline constexpr int kStatusNoneAccepted = 60;   // archived with an accepted count of zero
inline constexpr int kStatusFinal = 70;          // a final acknowledgement arrived; never changed again

}  // namespace kx::archive

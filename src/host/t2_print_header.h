// The print-queue header of a corporate (T2) return as the corporate e-file library gives it out: a
// fixed record read as text, and the return's label text (its description).
//
// Record layout (165 bytes, text, NUL-padded): tax-year-end day at 0-1, month at 3-4, year at 6-9
// ("DD/MM/YYYY"), the business number from 11 (15 characters), a zero byte at 26 so that the record
// read as one text ends there; the Quebec user number at 27-36, the service-user type at 38-39, the
// service-user sequence from 41 (at most 20 characters, zero-ended), the corporation name from 62 (at
// most 100 characters).
#pragma once

#include <cstddef>

namespace t2_print_header {
inline constexpr std::size_t kSize = 165;
inline constexpr std::size_t kYearEndOffset = 0;
inline constexpr std::size_t kBusinessNumberOffset = 11;
inline constexpr std::size_t kBusinessNumberSize = 15;
inline constexpr std::size_t kTextEnd = 26;
inline constexpr std::size_t kUserNumberOffset = 27;
inline constexpr std::size_t kUserNumberSize = 10;
inline constexpr std::size_t kServiceUserTypeOffset = 38;
inline constexpr std::size_t kServiceUserTypeSize = 2;
inline constexpr std::size_t kServiceUserSequenceOffset = 41;
inline constexpr std::size_t kServiceUserSequenceSize = 20;
inline constexpr std::size_t kNameOffset = 62;
static_assert(kBusinessNumberOffset + kBusinessNumberSize == kTextEnd);
static_assert(kUserNumberOffset + kUserNumberSize < kServiceUserTypeOffset);
static_assert(kServiceUserTypeOffset + kServiceUserTypeSize < kServiceUserSequenceOffset);
static_assert(kServiceUserSequenceOffset + kServiceUserSequenceSize < kNameOffset && kNameOffset < kSize);
// The longest label text callers ask for (the T2 return's description), terminator included.
inline constexpr std::size_t kLabelSize = 175;
// The print-queue form whose fields the embedded host builds the header from: field 1 the year end
// ("DD/MM/YYYY"), 2 the business number, 3 the corporation name, 4 the label text (the return's
// description), 5 the Quebec user number, 6 the service-user type, 7 the service-user sequence.
inline constexpr const char* kForm = "T2HDR";
}  // namespace t2_print_header

// Fills `record` (t2_print_header::kSize bytes) and `text` (`textSize` bytes, cut to textSize - 1 and
// terminated) for the client's T2 return. Returns 0 when the client has a T2 header; otherwise 1 with
// both zeroed (and 3 for null or short buffers). `familyId` serves as the client number too when
// `clientId` is 0, as the single-corporation callers pass it.
int GetPrintQ_HdrEx_T2(long familyId, long clientId, char* record, std::size_t recordSize, char* text,
                       std::size_t textSize);

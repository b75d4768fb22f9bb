// Layout of the global setup file kxsetup.gbl: a fixed-size binary file read by byte position.
// Only the fields below are given meaning; every other byte is zero in a file the host creates and is
// left as it is when the host rewrites fields. Integers are little-endian; texts are NUL-padded.
#pragma once

#include <cstddef>

namespace setup_file {
inline constexpr std::size_t kFileSize = 8704;            // readers read up to byte 8,695
inline constexpr std::size_t kProgramKindOffset = 776;     // int8
inline constexpr std::size_t kTransmissionPrefixOffset = 789;
inline constexpr std::size_t kTransmissionPrefixSize = 6;  // up to 5 digits and a NUL
inline constexpr std::size_t kUserCodeOffset = 980;
inline constexpr std::size_t kUserCodeSize = 4;            // no terminator in the file
inline constexpr std::size_t kSecondaryYearOffset = 1056;  // int16
inline constexpr std::size_t kLanguageOffset = 1062;       // 'E' or 'F'
inline constexpr std::size_t kTaxYearOffset = 2130;        // int16
inline constexpr std::size_t kDataFolderOffset = 5042;
inline constexpr std::size_t kDataFolderSize = 64;         // path ending with '/', NUL-padded
inline constexpr std::size_t kPartnershipTypeOffset = 5773;  // uint8
inline constexpr std::size_t kLastByteRead = 8695;

static_assert(kLastByteRead < kFileSize);
static_assert(kTransmissionPrefixOffset + kTransmissionPrefixSize <= kUserCodeOffset);
static_assert(kUserCodeOffset + kUserCodeSize <= kSecondaryYearOffset);
static_assert(kSecondaryYearOffset + 2 <= kLanguageOffset);
static_assert(kDataFolderOffset + kDataFolderSize <= kPartnershipTypeOffset);
static_assert(kPartnershipTypeOffset < kFileSize);
}  // namespace setup_file

// The return result: one 7380-byte record per return of a document, holding that return's outcome.
// Stored byte for byte in result files after the transmission header, so this layout is a stored
// format: fixed offsets, 32-bit little-endian integers, zero-terminated texts inside their fields, at
// most 20 error entries. Bytes no field names are reserved and written as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "acks/record_fields.h"

namespace kx {

// 7380 bytes; the format-specific area is the last 1628 of them, from offset 5752 (kFormatArea).
class ReturnResult : public records::FixedRecord<7380, 5752> {
 public:
  static constexpr int kMaxErrors = 20;
  static constexpr std::size_t kErrorCodeWidth = 13;
  static constexpr std::size_t kErrorMessageWidth = 265;

  static constexpr Field kKindWord{0, 4};
  static constexpr Field kReturnType{4, 4};
  static constexpr Field kReference{8, 30};
  static constexpr Field kName1{38, 61};
  static constexpr Field kName2{99, 61};
  static constexpr Field kClientNumber{160, 4};
  static constexpr Field kReserved164{164, 4};
  static constexpr Field kSetNumber{168, 4};
  static constexpr Field kSetNumber2{172, 4};
  static constexpr Field kAmount1{176, 4};
  static constexpr Field kAmount2{180, 4};
  static constexpr Field kStatusCode{184, 4};
  static constexpr Field kErrorCount{188, 4};
  static constexpr Field kErrorCodes{192, kMaxErrors * kErrorCodeWidth};
  static constexpr Field kErrorMessages{452, kMaxErrors * kErrorMessageWidth};

  // Bit 28 of kindWord, as in the transmission header.
  static constexpr uint32_t kIsoDateBit = 0x10000000u;

  // Words of the format-specific area that the result-file pages read: the detail's status (plain,
  // or with an error list following) and two flags.
  static constexpr std::size_t kDetailStatusOffset = 7372;
  static constexpr uint32_t kDetailStatusPlain = 70;
  static constexpr uint32_t kDetailStatusErrorListed = 60;
  static constexpr std::size_t kDetailFlagOffset = 7376;
  static constexpr std::size_t kDetailFlag2Offset = 7377;

  ReturnResult() = default;

  uint32_t KindWord() const { return records::GetU32(bytes_ + kKindWord.offset); }
  void SetKindWord(uint32_t v) { records::PutU32(bytes_ + kKindWord.offset, v); }
  int32_t ReturnType() const { return I32(kReturnType); }
  void SetReturnType(int32_t v) { SetI32(kReturnType, v); }
  std::string Reference() const { return Text(kReference); }
  void SetReference(std::string_view v) { SetText(kReference, v); }
  std::string Name1() const { return Text(kName1); }
  void SetName1(std::string_view v) { SetText(kName1, v); }
  std::string Name2() const { return Text(kName2); }
  void SetName2(std::string_view v) { SetText(kName2, v); }
  int32_t ClientNumber() const { return I32(kClientNumber); }
  void SetClientNumber(int32_t v) { SetI32(kClientNumber, v); }
  int32_t Reserved164() const { return I32(kReserved164); }
  void SetReserved164(int32_t v) { SetI32(kReserved164, v); }
  int32_t SetNumber() const { return I32(kSetNumber); }
  void SetSetNumber(int32_t v) { SetI32(kSetNumber, v); }
  int32_t SetNumber2() const { return I32(kSetNumber2); }
  void SetSetNumber2(int32_t v) { SetI32(kSetNumber2, v); }
  int32_t Amount1() const { return I32(kAmount1); }
  void SetAmount1(int32_t v) { SetI32(kAmount1, v); }
  int32_t Amount2() const { return I32(kAmount2); }
  void SetAmount2(int32_t v) { SetI32(kAmount2, v); }
  int32_t StatusCode() const { return I32(kStatusCode); }
  void SetStatusCode(int32_t v) { SetI32(kStatusCode, v); }

  // errorCount exactly as stored (a record read from a file may hold any value).
  int32_t ErrorCountField() const { return I32(kErrorCount); }
  void SetErrorCountField(int32_t v) { SetI32(kErrorCount, v); }
  // The number of error entries held: errorCount limited to 0..20, so it always indexes the slots.
  int ErrorCount() const {
    const int32_t n = ErrorCountField();
    return n < 0 ? 0 : (n > kMaxErrors ? kMaxErrors : static_cast<int>(n));
  }

  // Slot `i` (0..19); "" for any other index. Setting a slot outside 0..19 does nothing.
  std::string ErrorCode(int i) const { return InSlots(i) ? records::GetText(CodeAt(i), kErrorCodeWidth) : std::string(); }
  void SetErrorCode(int i, std::string_view v) {
    if (InSlots(i)) records::PutText(CodeAt(i), kErrorCodeWidth, v);
  }
  std::string ErrorMessage(int i) const {
    return InSlots(i) ? records::GetText(MessageAt(i), kErrorMessageWidth) : std::string();
  }
  void SetErrorMessage(int i, std::string_view v) {
    if (InSlots(i)) records::PutText(MessageAt(i), kErrorMessageWidth, v);
  }
  // The detail as a transmitter writes it for its own answer: plain status, first flag set.
  void MarkDetailPlain() {
    SetAreaU32(kDetailStatusOffset, kDetailStatusPlain);
    SetAreaByte(kDetailFlagOffset, 1);
  }

  // Fills the next slot and counts it; false (nothing stored) when 20 entries are held already.
  bool AddError(std::string_view code, std::string_view message) {
    const int n = ErrorCount();
    if (n >= kMaxErrors) return false;
    SetErrorCode(n, code);
    SetErrorMessage(n, message);
    SetErrorCountField(n + 1);
    return true;
  }

 private:
  static constexpr bool InSlots(int i) { return i >= 0 && i < kMaxErrors; }
  unsigned char* CodeAt(int i) { return bytes_ + kErrorCodes.offset + static_cast<std::size_t>(i) * kErrorCodeWidth; }
  const unsigned char* CodeAt(int i) const {
    return bytes_ + kErrorCodes.offset + static_cast<std::size_t>(i) * kErrorCodeWidth;
  }
  unsigned char* MessageAt(int i) {
    return bytes_ + kErrorMessages.offset + static_cast<std::size_t>(i) * kErrorMessageWidth;
  }
  const unsigned char* MessageAt(int i) const {
    return bytes_ + kErrorMessages.offset + static_cast<std::size_t>(i) * kErrorMessageWidth;
  }
};

static_assert(sizeof(ReturnResult) == ReturnResult::kSize);
static_assert(ReturnResult::kKindWord.End() == ReturnResult::kReturnType.offset);
static_assert(ReturnResult::kReturnType.End() == ReturnResult::kReference.offset);
static_assert(ReturnResult::kReference.End() == ReturnResult::kName1.offset);
static_assert(ReturnResult::kName1.End() == ReturnResult::kName2.offset);
static_assert(ReturnResult::kName2.End() == ReturnResult::kClientNumber.offset);
static_assert(ReturnResult::kClientNumber.End() == ReturnResult::kReserved164.offset);
static_assert(ReturnResult::kReserved164.End() == ReturnResult::kSetNumber.offset);
static_assert(ReturnResult::kSetNumber.End() == ReturnResult::kSetNumber2.offset);
static_assert(ReturnResult::kSetNumber2.End() == ReturnResult::kAmount1.offset);
static_assert(ReturnResult::kAmount1.End() == ReturnResult::kAmount2.offset);
static_assert(ReturnResult::kAmount2.End() == ReturnResult::kStatusCode.offset);
static_assert(ReturnResult::kStatusCode.End() == ReturnResult::kErrorCount.offset);
static_assert(ReturnResult::kErrorCount.End() == ReturnResult::kErrorCodes.offset);
static_assert(ReturnResult::kErrorCodes.End() == ReturnResult::kErrorMessages.offset);
static_assert(ReturnResult::kErrorMessages.End() == ReturnResult::kFormatArea.offset);
static_assert(ReturnResult::kFormatArea.End() == ReturnResult::kSize);
static_assert(ReturnResult::kDetailStatusOffset >= ReturnResult::kFormatArea.offset &&
              ReturnResult::kDetailStatusOffset + 4 == ReturnResult::kDetailFlagOffset &&
              ReturnResult::kDetailFlag2Offset + 1 < ReturnResult::kSize);
// Spot checks against the published offsets.
static_assert(ReturnResult::kReference.offset == 8 && ReturnResult::kName1.offset == 38 &&
              ReturnResult::kName2.offset == 99 && ReturnResult::kClientNumber.offset == 160 &&
              ReturnResult::kStatusCode.offset == 184 && ReturnResult::kErrorCount.offset == 188 &&
              ReturnResult::kErrorCodes.offset == 192 && ReturnResult::kErrorCodes.width == 260 &&
              ReturnResult::kErrorMessages.offset == 452 && ReturnResult::kErrorMessages.width == 5300 &&
              ReturnResult::kFormatArea.offset == 5752);

}  // namespace kx

// The transmission header: one 732-byte record per document (a transmitted batch, an acknowledgement,
// a result file). Stored byte for byte in result files and indexed by the archive, so this layout is
// a stored format: every field sits at a fixed offset, integers are 32-bit little-endian, texts are
// zero-terminated inside their field. Bytes no field names are reserved and written as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "acks/record_fields.h"

namespace kx {

// 732 bytes; the format-specific area runs from offset 156 to the end (kFormatArea).
class TransmissionHeader : public records::FixedRecord<732, 156> {
 public:
  // Each Field is an offset and a width, so a field ends where the next begins: {0, 4} covers
  // bytes 0 to 3 and kValid starts at 4. Moving or resizing one breaks stored records and trips
  // the assertions below.
  static constexpr Field kReturnFamily{0, 4};
  static constexpr Field kValid{4, 4};
  // One word with several parts: the low byte is the document kind and bit 28 the date flag, so
  // code that changes one part has to carry the others over.
  static constexpr Field kKindWord{8, 4};
  // Sixteen bytes with the closing zero inside them leave at most 15 characters of text; the same
  // holds for the identifier and code fields of this width below.
  static constexpr Field kReceiverCode{12, 16};
  static constexpr Field kSecondaryId{28, 16};
  static constexpr Field kReceiverId{44, 16};
  static constexpr Field kSenderId{60, 16};
  static constexpr Field kSenderCode{76, 16};
  static constexpr Field kGroupControl{92, 12};
  static constexpr Field kDocumentTime{104, 4};
  static constexpr Field kProcessTime{108, 4};
  static constexpr Field kTransmissionNumber{112, 4};
  static constexpr Field kSecondaryNumber{116, 4};
  static constexpr Field kTaxYear{120, 4};
  static constexpr Field kConfirmation{124, 12};
  static constexpr Field kTransmissionKind{136, 4};
  static constexpr Field kRecordCount{140, 4};
  // Named although the class has no accessor for it, so that the chain of assertions can run from
  // kRecordCount, ending at 144, to kAcceptedCount at 148 without a hole.
  static constexpr Field kReserved144{144, 4};
  static constexpr Field kAcceptedCount{148, 4};
  static constexpr Field kRejectedCount{152, 4};
  // Inside the format-specific area: what the readers put there.
  static constexpr Field kStatusText{156, 30};
  static constexpr Field kStatusMessage{186, 175};
  // These are plain byte positions counted from the start of the record, not from the start of the
  // format-specific area, and have neither a width nor an accessor here.
  static constexpr std::size_t kAlternatePageFlag = 711;
  static constexpr std::size_t kTestInterchangeFlag = 712;
  static constexpr std::size_t kFromArchiveFlag = 728;

  // Bit 28 of kindWord: the document's date is reported in ISO form.
  static constexpr uint32_t kIsoDateBit = 0x10000000u;

  TransmissionHeader() = default;

  int32_t ReturnFamily() const { return I32(kReturnFamily); }
  void SetReturnFamily(int32_t v) { SetI32(kReturnFamily, v); }
  int32_t Valid() const { return I32(kValid); }
  void SetValid(int32_t v) { SetI32(kValid, v); }
  // Read as unsigned, unlike the other integers, so masks and bit tests do not meet a sign bit.
  uint32_t KindWord() const { return records::GetU32(bytes_ + kKindWord.offset); }
  // Replaces all 32 bits. With 0x10000005 stored, SetKindWord(6) changes the kind but also clears
  // the date flag; to keep it, combine the new kind with the upper bits of KindWord().
  void SetKindWord(uint32_t v) { records::PutU32(bytes_ + kKindWord.offset, v); }
  // The document kind: the low byte of kindWord (result_records.h lists the codes).
  int DocumentKind() const { return static_cast<int>(KindWord() & 0xffu); }
  // For 0x10000005 the mask leaves 0x10000000, so this is true while DocumentKind() gives 5.
  bool IsoDate() const { return (KindWord() & kIsoDateBit) != 0; }

  // The text getters return a string of their own, so a result stays valid after the record
  // changes or goes away.
  std::string ReceiverCode() const { return Text(kReceiverCode); }
  void SetReceiverCode(std::string_view v) { SetText(kReceiverCode, v); }
  std::string SecondaryId() const { return Text(kSecondaryId); }
  void SetSecondaryId(std::string_view v) { SetText(kSecondaryId, v); }
  std::string ReceiverId() const { return Text(kReceiverId); }
  void SetReceiverId(std::string_view v) { SetText(kReceiverId, v); }
  std::string SenderId() const { return Text(kSenderId); }
  void SetSenderId(std::string_view v) { SetText(kSenderId, v); }
  std::string SenderCode() const { return Text(kSenderCode); }
  void SetSenderCode(std::string_view v) { SetText(kSenderCode, v); }
  std::string GroupControl() const { return Text(kGroupControl); }
  void SetGroupControl(std::string_view v) { SetText(kGroupControl, v); }

  // Seconds since 1970 as the record holds them (32-bit).
  int32_t DocumentTime() const { return I32(kDocumentTime); }
  // A signed 32-bit count of seconds ends at 2147483647, in January 2038, so a caller holding a
  // wider time has to check the range before narrowing it.
  void SetDocumentTime(int32_t v) { SetI32(kDocumentTime, v); }
  int32_t ProcessTime() const { return I32(kProcessTime); }
  void SetProcessTime(int32_t v) { SetI32(kProcessTime, v); }
  int32_t TransmissionNumber() const { return I32(kTransmissionNumber); }
  void SetTransmissionNumber(int32_t v) { SetI32(kTransmissionNumber, v); }
  int32_t SecondaryNumber() const { return I32(kSecondaryNumber); }
  void SetSecondaryNumber(int32_t v) { SetI32(kSecondaryNumber, v); }
  int32_t TaxYear() const { return I32(kTaxYear); }
  void SetTaxYear(int32_t v) { SetI32(kTaxYear, v); }
  std::string Confirmation() const { return Text(kConfirmation); }
  void SetConfirmation(std::string_view v) { SetText(kConfirmation, v); }
  int32_t TransmissionKind() const { return I32(kTransmissionKind); }
  void SetTransmissionKind(int32_t v) { SetI32(kTransmissionKind, v); }
  int32_t RecordCount() const { return I32(kRecordCount); }
  void SetRecordCount(int32_t v) { SetI32(kRecordCount, v); }
  int32_t AcceptedCount() const { return I32(kAcceptedCount); }
  void SetAcceptedCount(int32_t v) { SetI32(kAcceptedCount, v); }
  int32_t RejectedCount() const { return I32(kRejectedCount); }
  void SetRejectedCount(int32_t v) { SetI32(kRejectedCount, v); }

  std::string StatusText() const { return Text(kStatusText); }
  // Writes into the format-specific area: anything that fills that area as a whole overwrites this
  // text and the message after it, so the order of the two matters.
  void SetStatusText(std::string_view v) { SetText(kStatusText, v); }
  std::string StatusMessage() const { return Text(kStatusMessage); }
  void SetStatusMessage(std::string_view v) { SetText(kStatusMessage, v); }
};

// Constants and methods take no room in the object, but a data member or a virtual function added
// to the class would enlarge it and fail here.
static_assert(sizeof(TransmissionHeader) == TransmissionHeader::kSize);
// The fields follow one another without gaps or overlaps, and the area closes the record.
static_assert(TransmissionHeader::kReturnFamily.End() == TransmissionHeader::kValid.offset);
// Equality catches both directions: were kValid widened to 8 bytes, 4 + 8 = 12 would no longer
// match kKindWord at 8.
static_assert(TransmissionHeader::kValid.End() == TransmissionHeader::kKindWord.offset);
static_assert(TransmissionHeader::kKindWord.End() == TransmissionHeader::kReceiverCode.offset);
static_assert(TransmissionHeader::kReceiverCode.End() == TransmissionHeader::kSecondaryId.offset);
static_assert(TransmissionHeader::kSecondaryId.End() == TransmissionHeader::kReceiverId.offset);
static_assert(TransmissionHeader::kReceiverId.End() == TransmissionHeader::kSenderId.offset);
static_assert(TransmissionHeader::kSenderId.End() == TransmissionHeader::kSenderCode.offset);
static_assert(TransmissionHeader::kSenderCode.End() == TransmissionHeader::kGroupControl.offset);
static_assert(TransmissionHeader::kGroupControl.End() == TransmissionHeader::kDocumentTime.offset);
static_assert(TransmissionHeader::kDocumentTime.End() == TransmissionHeader::kProcessTime.offset);
static_assert(TransmissionHeader::kProcessTime.End() == TransmissionHeader::kTransmissionNumber.offset);
static_assert(TransmissionHeader::kTransmissionNumber.End() == TransmissionHeader::kSecondaryNumber.offset);
static_assert(TransmissionHeader::kSecondaryNumber.End() == TransmissionHeader::kTaxYear.offset);
static_assert(TransmissionHeader::kTaxYear.End() == TransmissionHeader::kConfirmation.offset);
static_assert(TransmissionHeader::kConfirmation.End() == TransmissionHeader::kTransmissionKind.offset);
static_assert(TransmissionHeader::kTransmissionKind.End() == TransmissionHeader::kRecordCount.offset);
static_assert(TransmissionHeader::kRecordCount.End() == TransmissionHeader::kReserved144.offset);
static_assert(TransmissionHeader::kReserved144.End() == TransmissionHeader::kAcceptedCount.offset);
static_assert(TransmissionHeader::kAcceptedCount.End() == TransmissionHeader::kRejectedCount.offset);
static_assert(TransmissionHeader::kRejectedCount.End() == TransmissionHeader::kFormatArea.offset);
// The chain only compares positions with each other; this pins both ends to numbers, so changed
// base class arguments cannot pass unnoticed.
static_assert(TransmissionHeader::kFormatArea.offset == 156 && TransmissionHeader::kFormatArea.End() == 732);
static_assert(TransmissionHeader::kStatusText.offset == 156 && TransmissionHeader::kStatusMessage.offset == 186);
static_assert(TransmissionHeader::kStatusText.End() == TransmissionHeader::kStatusMessage.offset);
// An inequality, because unnamed bytes lie between: 186 + 175 = 361, well below 711.
static_assert(TransmissionHeader::kStatusMessage.End() <= TransmissionHeader::kAlternatePageFlag);
static_assert(TransmissionHeader::kAlternatePageFlag == 711 && TransmissionHeader::kTestInterchangeFlag == 712 &&
              TransmissionHeader::kFromArchiveFlag == 728);
// Offsets count from zero, so the last byte is 731 and the comparison has to be strict.
static_assert(TransmissionHeader::kFromArchiveFlag < TransmissionHeader::kSize);
// Spot checks against the published offsets.
static_assert(TransmissionHeader::kKindWord.offset == 8 && TransmissionHeader::kSenderId.offset == 60 &&
              TransmissionHeader::kDocumentTime.offset == 104 && TransmissionHeader::kTaxYear.offset == 120 &&
              TransmissionHeader::kConfirmation.offset == 124 && TransmissionHeader::kTransmissionKind.offset == 136 &&
              TransmissionHeader::kAcceptedCount.offset == 148 && TransmissionHeader::kRejectedCount.offset == 152);

}  // namespace kx

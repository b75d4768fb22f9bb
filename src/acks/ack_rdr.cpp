/*
 * Turns two kinds of fixed-position text file into transmission headers and return results. For
 * acknowledgements, ReadHeader fills header_ from the first record, takes one flag from the
 * second, then walks the file to compare the announced number of returns with those present,
 * noting a difference in damage_. ReadNextRecord delivers one raw record at a time, and
 * ParseRecord cuts it into fields without touching the source. The news reader has the same three
 * steps, with lines in place of length-prefixed records.
 */
#include "acks/ack_rdr.h"

#include <cstdlib>
#include <string>

#include "acks/edi_readers.h"
#include "acks/readers.h"

namespace kx {
namespace {

// The characters [from, from + count) of a record, cut where the record ends.
std::string Slice(const std::string& record, std::size_t from, std::size_t count) {
  return from < record.size() ? record.substr(from, count) : std::string();
}

// Joins an eight-digit date and a six-digit time, or gives 0 when FixedDigits returns a negative
// value for either. Division and remainder split the numbers: 20240315 becomes 2024, 3 and 15, and
// 143005 becomes 14, 30 and 5.
int32_t LongTime(const std::string& record, std::size_t datePos, std::size_t timePos) {
  const long date = FixedDigits(record, datePos, 8);
  const long time = FixedDigits(record, timePos, 6);
  if (date < 0 || time < 0) return 0;
  return DocumentLocalTime(static_cast<int>(date / 10000), static_cast<int>(date / 100 % 100),
                           static_cast<int>(date % 100), static_cast<int>(time / 10000),
                           static_cast<int>(time / 100 % 100), static_cast<int>(time % 100));
}

}  // namespace

bool CAckRdr::ReadHeader(TransmissionHeader* out) {
  const uint32_t kind = header_.KindWord();
  header_.Clear();
  header_.SetKindWord(kind);
  char buffer[kMaxRawRecord];
  unsigned length = 0;
  if (!ReadFirstUnit(buffer, sizeof buffer, &length) || Slice(std::string(buffer, length), 4, 2) != "01") {
    if (out) *out = header_;
    return false;
  }
  const std::string first(buffer, length);
  header_.SetReceiverCode(Slice(first, 8, 15));
  header_.SetSecondaryId(Slice(first, 13, 15));
  header_.SetSecondaryNumber(static_cast<int32_t>(std::atol(Slice(first, 18, 10).c_str())));
  header_.SetTransmissionNumber(static_cast<int32_t>(std::atol(Slice(first, 28, 10).c_str())));
  header_.SetDocumentTime(LongTime(first, 38, 46));
  header_.SetConfirmation(Slice(first, 52, 8));
  header_.SetRecordCount(std::atoi(Slice(first, 63, 4).c_str()));
  header_.SetAcceptedCount(std::atoi(Slice(first, 67, 4).c_str()));
  header_.SetRejectedCount(std::atoi(Slice(first, 71, 4).c_str()));
  header_.SetReturnFamily(1);
  header_.SetValid(1);
  if (ReadNextUnit(buffer, sizeof buffer, &length)) {
    const std::string second(buffer, length);
    const long code = FixedDigits(second, 88, 6);
    if (Slice(second, 4, 2) == "06" && code >= 100 && code <= 299)
      header_.Bytes()[TransmissionHeader::kAlternatePageFlag] = 1;
  }
  // The header announces its returns; a file cut short holds fewer, and the missing ones would be
  // lost without a word once the file is gone.
  damage_.clear();
  int returns = 0;
  // Starting again from the first unit puts the header record behind the walk, so only the records
  // after it are counted. The second record, already read for the flag, is counted here too if it
  // is long enough.
  if (ReadFirstUnit(buffer, sizeof buffer, &length)) {
    int err = 0;
    while (ReadNextRecord(buffer, sizeof buffer, &length, &err)) ++returns;
  }
  if (returns != header_.RecordCount())
    damage_ = "the header announces " + std::to_string(header_.RecordCount()) + " returns but the file holds " +
              std::to_string(returns);
  if (out) *out = header_;
  return true;
}

bool CAckRdr::ReadNextRecord(char* buffer, int size, unsigned* length, int* err) {
  if (err) *err = 0;
  unsigned got = 0;
  if (!ReadNextUnit(buffer, size, &got)) {
    if (length) *length = 0;
    return false;
  }
  if (length) *length = got;
  return got > 87;
}

bool CAckRdr::ParseRecord(ReturnResult* out, const char* raw, unsigned rawLength, const TransmissionHeader*) {
  if (!out || !raw) return false;
  const std::string record(raw, rawLength);
  out->SetReturnType(1);
  out->SetReference(Slice(record, 6, 13));
  out->SetClientNumber(static_cast<int32_t>(std::atol(Slice(record, 11, 8).c_str())));
  out->SetName1(Slice(record, 19, 30));
  out->SetName2(Slice(record, 49, 30));
  // Error codes are six characters each from position 88, so eight of them start at 88, 94 and so
  // on up to 130. An incomplete code at the end is not read, and a blank or zero code ends the
  // list.
  for (std::size_t at = 88; at + 6 <= rawLength && out->ErrorCount() < 8; at += 6) {
    const std::string code = record.substr(at, 6);
    if (std::atol(code.c_str()) == 0) break;
    out->AddError(code, "");
  }
  return true;
}

bool CNewsRdr::ReadHeader(TransmissionHeader* out) {
  const uint32_t kind = header_.KindWord();
  header_.Clear();
  header_.SetKindWord(kind);
  char buffer[kMaxRawRecord];
  unsigned length = 0;
  if (!ReadFirstUnit(buffer, sizeof buffer, &length)) {
    if (out) *out = header_;
    return false;
  }
  const std::string first(buffer, length);
  header_.SetDocumentTime(LongTime(first, 75, 83));
  if (out) *out = header_;
  // The prefix is the length 0104 followed by the record type 01. The header has been handed out
  // by now, so a caller gets it even when this test fails.
  return first.rfind("010401", 0) == 0 && Slice(first, 52, 4) == "NEWS";
}

bool CNewsRdr::ReadNextRecord(char* buffer, int size, unsigned* length, int* err) {
  if (err) *err = 0;
  if (length) *length = 0;
  if (!source_ || !buffer || size <= 0) return false;
  std::size_t used = 0;
  bool any = false;
  for (;;) {
    char c = 0;
    int got = 0;
    int readErr = 0;
    if (!source_->Read(&c, 1, &got, &readErr) || got != 1 || readErr != 0 || c == '\0' || c == 26) break;
    any = true;
    if (c == '\n') break;
    if (c == '\r') c = ' ';
    // An overlong line is still read to its end, so that its rest does not turn up as the next
    // record: with size 5, ABCDEFG gives ABCD.
    if (used + 1 < static_cast<std::size_t>(size)) buffer[used++] = c;
  }
  buffer[used] = '\0';
  if (length) *length = static_cast<unsigned>(used);
  // An empty line is a record of length 0, because its line feed alone sets this flag.
  return any;
}

bool CNewsRdr::ParseRecord(ReturnResult* out, const char* raw, unsigned rawLength, const TransmissionHeader*) {
  if (!out || !raw) return false;
  out->SetErrorMessage(0, std::string(raw, rawLength));
  return true;
}

}  // namespace kx

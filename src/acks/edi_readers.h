// Readers of the X12 interchanges (813 returns sent, 151 acknowledgements, 864 messages, 997
// functional acknowledgements) and of the transmission summary report that answers an 813.
//
// The EDI readers stream the interchange through their splitter (at most 1,500 bytes held), so an
// interchange of any size is read in constant memory. A record is one transaction set (ST to SE),
// one AK2 to AK5 group (997) or one MSG segment (864), re-serialized as text; ParseRecord reads that
// text back with a splitter of its own. Every element is copied bounded by its field.
#pragma once

#include <cstdint>
#include <string>

#include "acks/edi_splitter.h"
#include "acks/efile_rdr.h"

namespace kx {

// Seconds since 1970 for a local date and time read from a document, with the daylight-saving flag
// 0 as the authorities' files have it; 0 for a date that is not a calendar date.
int32_t DocumentLocalTime(int year, int month, int day, int hour, int minute, int second);
// The value of `count` characters at `from` of `text` when they are all digits; -1 otherwise.
long FixedDigits(const std::string& text, std::size_t from, std::size_t count);

class CEfileEdiRdr : public CEfileRdr {
 public:
  CEfileEdiRdr() = default;

  // Also gives the source to the splitter.
  bool Attach(CRdr* source, int kind, bool ownsSource) override;
  // Walks every segment of the interchange; the last occurrence of a field wins. False, with a header
  // holding only the kind, when the first segment cannot be split.
  bool ReadHeader(TransmissionHeader* out) override;
  // The first / next segment, re-serialized (terminated when it fits). False at the end or when the
  // segment does not fit `size`.
  bool ReadFirstUnit(char* buffer, int size, unsigned* length) override;
  bool ReadNextUnit(char* buffer, int size, unsigned* length) override;
  // Positions on the first record's start segment and leaves it pending.
  bool FindFirstRecord() override;
  // The pending or next segment must start a record; the record's segments up to its end segment are
  // serialized into `buffer` (those that no longer fit are dropped, reading goes on to the end).
  bool ReadNextRecord(char* buffer, int size, unsigned* length, int* err) override;
  // Zero-fills nothing itself (the cursor does); applies the format's record table to each segment.
  bool ParseRecord(ReturnResult* out, const char* raw, unsigned rawLength, const TransmissionHeader* hdr) override;
  // Positions on the ST segment whose element 2 equals the number, and leaves it pending.
  bool FindTransactionSet(long controlNumber) override;

 protected:
  // The identifiers that start and end a record ("" end: the record is its start segment).
  virtual const char* StartId() const { return "ST"; }
  virtual const char* EndId() const { return "SE"; }
  // The format's header table for one segment (ISA is read by the base).
  virtual void HeaderSegment(const CEdiSegment& segment) = 0;
  // Called before the first segment of a record, and for each of its segments.
  virtual void BeginRecord() {}
  virtual void RecordSegment(const CEdiSegment& segment, ReturnResult* out, const TransmissionHeader* hdr) = 0;
  // False when the parsed record is not one (864: its segment is not MSG).
  virtual bool RecordComplete(const ReturnResult*) const { return true; }

 private:
  bool IsStart(const CEdiSegment& segment) const;
  void IsaSegment(const CEdiSegment& segment);

  CEdiRdr edi_;
  CEdiSegment segment_;
  bool pending_ = false;
};

// 813 (kind 10) and 151 (kind 12) share the record table; their header tables differ.
class CEdi813Rdr : public CEfileEdiRdr {
 public:
  // Report pages (reports/reader_reports.cpp).
  bool BeginReport(void* report, const TransmissionHeader* hdr, int* err) override;
  bool ReportRecord(void* report, const ReturnResult* result, int* err) override;
  bool EndReport(void* report, const TransmissionHeader* hdr, int pageNumber, int* err) override;

 protected:
  void HeaderSegment(const CEdiSegment& segment) override;
  void BeginRecord() override { corporation_ = false; }
  void RecordSegment(const CEdiSegment& segment, ReturnResult* out, const TransmissionHeader* hdr) override;

 private:
  bool corporation_ = false;
};

class CEdi151Rdr : public CEdi813Rdr {
 public:
  // Report pages (reports/reader_reports.cpp).
  bool BeginReport(void* report, const TransmissionHeader* hdr, int* err) override;
  bool ReportRecord(void* report, const ReturnResult* result, int* err) override;
  bool EndReport(void* report, const TransmissionHeader* hdr, int pageNumber, int* err) override;

 protected:
  void HeaderSegment(const CEdiSegment& segment) override;
};

// Kind 15: one MSG segment per record.
class CEdi864Rdr : public CEfileEdiRdr {
 public:
  // Report pages (reports/reader_reports.cpp).
  bool BeginReport(void* report, const TransmissionHeader* hdr, int* err) override;
  bool ReportRecord(void* report, const ReturnResult* result, int* err) override;
  bool EndReport(void* report, const TransmissionHeader* hdr, int pageNumber, int* err) override;

 protected:
  const char* StartId() const override { return "MSG"; }
  const char* EndId() const override { return ""; }
  void HeaderSegment(const CEdiSegment& segment) override;
  void BeginRecord() override { isMessage_ = false; }
  void RecordSegment(const CEdiSegment& segment, ReturnResult* out, const TransmissionHeader* hdr) override;
  bool RecordComplete(const ReturnResult*) const override { return isMessage_; }

 private:
  bool isMessage_ = false;
};

// Kinds 13 and 14: one AK2 to AK5 group per record.
class CEdi997Rdr : public CEfileEdiRdr {
 public:
  // Report pages (reports/reader_reports.cpp).
  bool BeginReport(void* report, const TransmissionHeader* hdr, int* err) override;
  bool ReportRecord(void* report, const ReturnResult* result, int* err) override;
  bool EndReport(void* report, const TransmissionHeader* hdr, int pageNumber, int* err) override;

 protected:
  const char* StartId() const override { return "AK2"; }
  const char* EndId() const override { return "AK5"; }
  void HeaderSegment(const CEdiSegment& segment) override;
  void RecordSegment(const CEdiSegment& segment, ReturnResult* out, const TransmissionHeader* hdr) override;
};

// Kind 11: one summary line per document; its returns are those of the archived 813 it answers.
class CTsr813Rdr : public CEfileRdr {
 public:
  static constexpr const char* kAccepted = "EDI transaction has been accepted";
  static constexpr const char* kAcceptedFrench = "D12: La transaction EDI a";

  // Reads the first line. False when the document has no line.
  bool ReadHeader(TransmissionHeader* out) override;
  // One line: up to a line feed (a carriage return before it is dropped), a zero byte or character
  // 26; empty lines are skipped. A line longer than `size` - 1 is cut (the rest is read and dropped).
  bool ReadNextUnit(char* buffer, int size, unsigned* length) override;
  // The summary itself holds one record (the line): true once per walk.
  bool FindFirstRecord() override;
  bool ReadNextRecord(char* buffer, int size, unsigned* length, int* err) override;
  bool ParseRecord(ReturnResult* out, const char* raw, unsigned rawLength, const TransmissionHeader* hdr) override;
  // Report pages (reports/reader_reports.cpp).
  bool BeginReport(void* report, const TransmissionHeader* hdr, int* err) override;
  bool ReportRecord(void* report, const ReturnResult* result, int* err) override;
  bool EndReport(void* report, const TransmissionHeader* hdr, int pageNumber, int* err) override;

 private:
  int counter_ = 1;
  bool delivered_ = false;
};

}  // namespace kx

// Readers of the fixed-record text files: the e-file acknowledgement (kind 4) and the news bulletin
// (kind 5). Both begin with a length-prefixed header record (4 digits L, L-4 characters, CR LF).
// Positions count from 0 within a record; every field read is bounded by the record's length.
#pragma once

#include "acks/efile_rdr.h"

namespace kx {

// Kind 4: a header record (type 01), then one length-prefixed record per return; the walk ends at
// the end of the file or at the first record of length 87 or less.
class CAckRdr : public CEfileRdr {
 public:
  // Reads records 1 and 2. False (header holding only the kind) when record 1 is not a type 01
  // record.
  bool ReadHeader(TransmissionHeader* out) override;
  // The next record; true only when its length is greater than 87.
  bool ReadNextRecord(char* buffer, int size, unsigned* length, int* err) override;
  bool ParseRecord(ReturnResult* out, const char* raw, unsigned rawLength, const TransmissionHeader* hdr) override;
  // Report pages (reports/reader_reports.cpp).
  bool BeginReport(void* report, const TransmissionHeader* hdr, int* err) override;
  bool ReportRecord(void* report, const ReturnResult* result, int* err) override;
  bool EndReport(void* report, const TransmissionHeader* hdr, int pageNumber, int* err) override;
};

// Kind 5: the header record (type 01, "NEWS" at 52-55), then one line per record. News records carry
// no client.
class CNewsRdr : public CEfileRdr {
 public:
  bool ReadHeader(TransmissionHeader* out) override;
  // The next line: up to a line feed, a zero byte or character 26, each carriage return a blank;
  // cut to `size` - 1 characters. False at the end of the file.
  bool ReadNextRecord(char* buffer, int size, unsigned* length, int* err) override;
  bool ParseRecord(ReturnResult* out, const char* raw, unsigned rawLength, const TransmissionHeader* hdr) override;
  // Report pages (reports/reader_reports.cpp).
  bool BeginReport(void* report, const TransmissionHeader* hdr, int* err) override;
  bool ReportRecord(void* report, const ReturnResult* result, int* err) override;
  bool EndReport(void* report, const TransmissionHeader* hdr, int pageNumber, int* err) override;
};

}  // namespace kx

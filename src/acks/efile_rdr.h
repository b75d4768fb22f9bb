// The document reader base and the record cursor.
//
// A document reader is created by the reader factory (CreateReader, acks/dispatch.h) for one document,
// attached to one byte source, used, and deleted. It fills a TransmissionHeader for the document and one
// ReturnResult per return it reports. The virtual operations are declared in the order the suite's
// readers keep them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "acks/return_result.h"
#include "acks/transmission_header.h"
#include "reports/report_stream.h"

namespace kx {

class CRdr;
class CEfileArchive;

// Raw records (one return's text) are never longer than this.
inline constexpr int kMaxRawRecord = 20000;

class CEfileRdr {
 public:
  CEfileRdr() = default;
  // Deletes the source when the reader owns it.
  virtual ~CEfileRdr();
  CEfileRdr(const CEfileRdr&) = delete;
  CEfileRdr& operator=(const CEfileRdr&) = delete;

  // Takes the source (owned when `ownsSource`: deleted with the reader) and the document kind (into
  // the header's kindWord). True when the reader can read the document.
  virtual bool Attach(CRdr* source, int kind, bool ownsSource);
  // The reader's error word (no reader sets it; kept for the suite's callers).
  virtual int ErrorCode() const { return error_; }
  // Parses the document's header (format readers) and copies it to *out.
  virtual bool ReadHeader(TransmissionHeader* out);
  // Rewinds the source and reads the first unit; see ReadNextUnit.
  virtual bool ReadFirstUnit(char* buffer, int size, unsigned* length);
  // One length-prefixed record: 4 ASCII digits giving L, then L-2 further bytes (a body of L-4 bytes and
  // CR LF). *length = L. False at the end of the document, on a read error, when L is not a number from
  // 6 up, or when L bytes do not fit in `size` (the unit is then skipped: its bytes are read and
  // dropped so the next call starts at the next unit).
  virtual bool ReadNextUnit(char* buffer, int size, unsigned* length);
  virtual bool IsUsable() { return true; }
  virtual bool FindFirstRecord();
  // The next record's raw text into `buffer` (readers that parse from their own state ignore it).
  virtual bool ReadNextRecord(char* buffer, int size, unsigned* length, int* err);
  // Fills *out from the raw record; the base parses nothing.
  virtual bool ParseRecord(ReturnResult* out, const char* raw, unsigned rawLength, const TransmissionHeader* hdr);
  // Report pages (the transmission list's viewer); the base writes nothing.
  virtual bool BeginReport(void* report, const TransmissionHeader* hdr, int* err);
  virtual bool ReportRecord(void* report, const ReturnResult* result, int* err);
  virtual bool EndReport(void* report, const TransmissionHeader* hdr, int pageNumber, int* err);
  // EDI readers: positions on the transaction set with that control number. False for the others.
  virtual bool FindTransactionSet(long controlNumber);

  int Kind() const { return static_cast<int>(header_.KindWord() & 0xffu); }
  CRdr* Source() const { return source_; }
  const TransmissionHeader& Header() const { return header_; }
  // After ReadHeader: why the document is partial or damaged (a set cut off, a count that disagrees
  // with what the document holds), naming the place; empty when it is whole. A damaged document must
  // not be applied: what it seems to say may be the start of something else.
  const std::string& Damage() const { return damage_; }

 protected:
  TransmissionHeader header_;
  std::string damage_;
  CRdr* source_ = nullptr;
  int ownsSource_ = 0;
  int error_ = 0;
  int reserved_ = 0;
  // The report pages opened by BeginReport (the first and, for readers that split accepted and
  // rejected returns, the second); EndReport writes and releases them.
  std::array<std::unique_ptr<report::ReportPage>, 2> reportPages_;
};

// Walks the returns of one document. Some documents (a transmission summary, a 997 acknowledging a
// 151) report on returns that live in an archived document: the cursor then opens that document from
// the archive and reads it through a second reader of its own, which it deletes.
class RecordCursor {
 public:
  RecordCursor() = default;
  ~RecordCursor();
  RecordCursor(const RecordCursor&) = delete;
  RecordCursor& operator=(const RecordCursor&) = delete;

  // `reader` stays the caller's; `archive` may be null for documents that carry their own returns.
  // False (with *err when given) when the archived document cannot be found or read.
  bool Init(CEfileRdr* reader, CEfileArchive* archive, const TransmissionHeader* hdr, int* err);
  bool First(ReturnResult* out, int* err);
  bool Next(ReturnResult* out, int* err);

 private:
  void FillFromArchived813(ReturnResult* out);

  bool deleteReader_ = false;
  CEfileRdr* reader_ = nullptr;
  CEfileArchive* archive_ = nullptr;
  TransmissionHeader header_;
  int kind_ = 0;
  // The archived 813 the returns' identities come from, opened at the first return that needs it and
  // kept for the document (null when it is not archived), with its header.
  bool sentLookedUp_ = false;
  bool sentPositioned_ = false;  // the last set asked for was found: the next one is likely behind it
  std::unique_ptr<CEfileRdr> sent_;
  TransmissionHeader sentHeader_;
};

}  // namespace kx

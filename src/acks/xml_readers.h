// Readers of the documents that are not EDI or fixed-record text: the XML documents (transmission
// report, federal EOL batch acknowledgement, Quebec TP-1D response) and the result files the
// transmitters write after each exchange.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "acks/efile_rdr.h"

namespace kx {

namespace platform {
class XmlDocument;
}

// Kinds 1 and 2. ReadHeader must run before the records are walked: it builds the record lists.
class CXMLRdr : public CEfileRdr {
 public:
  // Documents larger than this are not acknowledgements and are not loaded.
  static constexpr int kMaxDocumentBytes = 64 * 1024 * 1024;

  CXMLRdr();
  ~CXMLRdr() override;

  // Stores the source and loads the whole document from it. True when it parsed.
  bool Attach(CRdr* source, int kind, bool ownsSource) override;
  // The header from the root element; a document that did not load, or an unknown root, gives a header
  // holding only the kind (recordCount 0). Always true.
  bool ReadHeader(TransmissionHeader* out) override;
  bool FindFirstRecord() override;
  // Counts to the next record; true while it is within the header's recordCount and the lists.
  bool ReadNextRecord(char* buffer, int size, unsigned* length, int* err) override;
  bool ParseRecord(ReturnResult* out, const char* raw, unsigned rawLength, const TransmissionHeader* hdr) override;

  bool Loaded() const { return loaded_; }
  // Report pages (reports/reader_reports.cpp).
  bool BeginReport(void* report, const TransmissionHeader* hdr, int* err) override;
  bool ReportRecord(void* report, const ReturnResult* result, int* err) override;
  bool EndReport(void* report, const TransmissionHeader* hdr, int pageNumber, int* err) override;

 private:
  struct Lists;
  int counter_ = 0;
  bool loaded_ = false;
  std::unique_ptr<platform::XmlDocument> document_;
  std::unique_ptr<Lists> lists_;
};

// Kinds 6 and 7: a result file (a tag, a TransmissionHeader, one ReturnResult). A file shorter than
// 8,116 bytes leaves what it lacks zero. One record per reader.
class CSoapRdr : public CEfileRdr {
 public:
  bool ReadHeader(TransmissionHeader* out) override;
  bool FindFirstRecord() override { return true; }
  bool ReadNextRecord(char* buffer, int size, unsigned* length, int* err) override;
  bool ParseRecord(ReturnResult* out, const char* raw, unsigned rawLength, const TransmissionHeader* hdr) override;
  // How many bytes of the file were read (8,116 for a whole one).
  int BytesRead() const { return bytesRead_; }
  // Report pages (reports/reader_reports.cpp).
  bool BeginReport(void* report, const TransmissionHeader* hdr, int* err) override;
  bool ReportRecord(void* report, const ReturnResult* result, int* err) override;
  bool EndReport(void* report, const TransmissionHeader* hdr, int pageNumber, int* err) override;

 private:
  ReturnResult result_;
  int counter_ = 0;
  int bytesRead_ = 0;
};

}  // namespace kx

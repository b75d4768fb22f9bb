// The mapping wrapper: maps a client's print-queue data to the e-file XML or JSON document of one
// mapping section ("[EFILET3]", "[EFILET1135]", ...).
//
// The embedded host keeps one template per section: the mapping variable named as the section (the
// brackets included) in the federal mapping file of the tax context ("kx%dwef%02d" with the program
// kind and the program year modulo 100). The template is the document's text with placeholders:
//   ${param:NAME}   attribute NAME of the root element of the parameter document ("Params")
//   ${field:NAME}   a field of the print-queue data: FamilyName, GivenName, SIN (identification
//                   record) or any "Name=Value" field of the data's records
//   ${para:S:K:N}   paragraph N of section letter S, kind K, read through the data's paragraph reader
// Values are escaped for the output (XML text, or the inside of a JSON string). "$$" is one "$".
// A missing attribute, field or paragraph gives an empty text; an unknown or unclosed placeholder
// makes the mapping fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The tax context the wrapper maps for.
struct TaxContext_t {
  unsigned char programKind = 0;
  int16_t taxYear = 0;
  char language = 'E';
};

// Reads paragraph `paragraph` of section `section` and kind `kind` of the client, from line `line`
// on, into `buffer` of *length bytes. On return *length is the paragraph text's length; when that
// does not fit (with a terminator), nothing is delivered and false is returned with the needed length.
// True when text was delivered and the buffer sufficed.
using PQParagraphReader = bool (*)(long familyId, long clientId, char section, int kind, int paragraph, int line,
                                   char* buffer, int* length);

// A client's print-queue data as handed to the wrapper: the appended records of the print-queue
// data run (host/family_records.h) and the routine that reads the client's paragraphs.
class CPrintQueueData {
 public:
  CPrintQueueData(long familyId, long clientId, int reserved, PQParagraphReader reader);
  CPrintQueueData(const CPrintQueueData&) = delete;
  CPrintQueueData& operator=(const CPrintQueueData&) = delete;

  // Keeps a copy of `length` bytes of `data`.
  void SetData(const char* data, std::size_t length);

  long FamilyId() const { return familyId_; }
  long ClientId() const { return clientId_; }
  const std::string& Data() const { return data_; }
  PQParagraphReader Reader() const { return reader_; }

 private:
  long familyId_;
  long clientId_;
  PQParagraphReader reader_;
  std::string data_;
};

class MapWrapperCpp {
 public:
  explicit MapWrapperCpp(const TaxContext_t& context);
  MapWrapperCpp(const MapWrapperCpp&) = delete;
  MapWrapperCpp& operator=(const MapWrapperCpp&) = delete;

  // Maps `data` with the template of `section`, the parameter document `parameters` (XML text) and the
  // tax context `context`, into `output` of *length bytes. True with *length the document's length
  // (a terminator follows it) on success. When the document and its terminator do not fit, false
  // with *length the document's length and nothing written, so the caller can grow the buffer and
  // call again. Any other failure (no template, a bad placeholder, unreadable parameters or data):
  // false with *length 0; LastError() says why. The document is UTF-8: the template and the client's
  // values, which the host keeps in Windows-1252, are converted for the wire it goes out on.
  bool MapPrintQueueDataToEfileXml(const TaxContext_t& context, const char* section, CPrintQueueData* data,
                                   const char* parameters, char* output, int* length);
  bool MapPrintQueueDataToEfileJson(const TaxContext_t& context, const char* section, CPrintQueueData* data,
                                    const char* parameters, char* output, int* length);

  const std::string& LastError() const { return lastError_; }

 private:
  bool Map(bool json, const TaxContext_t& context, const char* section, CPrintQueueData* data,
           const char* parameters, char* output, int* length);
  TaxContext_t context_;
  std::string lastError_;
};

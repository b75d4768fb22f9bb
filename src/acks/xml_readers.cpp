/*
 * Turns acknowledgement documents in XML, and the result files written after an exchange, into a
 * TransmissionHeader and ReturnResult records. CXMLRdr loads the whole document in Attach;
 * ReadHeader recognises the root element, fills header_ and collects the record nodes into two
 * lists. FindFirstRecord and ReadNextRecord then only move counter_, and ParseRecord uses it to
 * pick the node to translate, so the calls must run in that order. CSoapRdr reads its file in one
 * go in ReadHeader and hands out the single result it kept. Missing nodes and short files end the
 * reading early, while ReadHeader still returns true.
 */
#include "acks/xml_readers.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "acks/readers.h"
#include "acks/result_records.h"
#include "frame/module_context.h"
#include "import/client_import.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/xml.h"

namespace kx {
namespace {

using platform::XmlNode;

// The status text and message the transmission report's ErrorCode fills (inside the header's
// format-specific area): 9 and 174 characters.
constexpr std::size_t kReportStatusTextWidth = 10;
constexpr std::size_t kReportStatusMessageWidth = 175;
constexpr std::size_t kConfirmationChars = 8;
constexpr std::size_t kErrorCodeChars = 12;
constexpr std::size_t kErrorMessageChars = 264;
constexpr std::size_t kReferenceChars = 29;

// Element texts arrive as UTF-8 from the parser; the records hold the suite's 8-bit code page.
std::string Text(const XmlNode& node) { return node.IsNull() ? std::string() : Utf8ToWindows1252Lenient(node.Text()); }

std::string Left(const std::string& text, std::size_t n) { return text.size() > n ? text.substr(0, n) : text; }

// "YYYY-MM-DDTHH:MM:SS" read by position, as local time; 0 for a text too short to hold it.
int32_t DateTimeValue(const std::string& text, bool* ok) {
  *ok = text.size() > 18;
  if (!*ok) return 0;
  auto num = [&](std::size_t at, std::size_t n) { return std::atoi(text.substr(at, n).c_str()); };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  // -1 leaves mktime to work out whether daylight saving time applied on that date; a fixed 0
  // would shift summer times where it is observed.
  tm.tm_isdst = -1;
  return static_cast<int32_t>(std::mktime(&tm));
}

// The client number a document control number carries from its 6th character on.
int32_t ClientFromReference(const std::string& reference) {
  // Offset 5 is the 6th character: "12345000678" gives 678. Five characters or fewer carry no
  // client number and give 0.
  return reference.size() > 5 ? static_cast<int32_t>(std::atol(reference.c_str() + 5)) : 0;
}

void SetReference(ReturnResult* out, const std::string& reference) {
  out->SetReference(Left(reference, kReferenceChars));
  // The number is taken from the reference as stored, after the cut, so the two fields of one
  // result agree.
  out->SetClientNumber(ClientFromReference(out->Reference()));
}

std::string WithCert(const char* sender) {
  std::string s = sender;
  if (Context().testMode) s += " Cert";
  return s;
}

}  // namespace

struct CXMLRdr::Lists {
  // Records are numbered through a first and then b. Only the federal acknowledgement fills b,
  // with its rejected returns; the other two documents put their records in a.
  std::vector<XmlNode> a;
  std::vector<XmlNode> b;
};

CXMLRdr::CXMLRdr() : lists_(std::make_unique<Lists>()) {}
// Defaulted here and not in the header, because unique_ptr needs the complete XmlDocument and
// Lists types to delete them and the header only declares them.
CXMLRdr::~CXMLRdr() = default;

bool CXMLRdr::Attach(CRdr* source, int kind, bool ownsSource) {
  CEfileRdr::Attach(source, kind, ownsSource);
  // Cleared before the first early return, so a failed Attach leaves the reader unloaded and
  // ReadHeader finds no root.
  loaded_ = false;
  document_ = std::make_unique<platform::XmlDocument>();
  if (!source || !source->Rewind()) return false;
  // The document is always read through its source, so a file, a memory buffer and an archived record
  // load alike (an archived record has no path of its own).
  const int length = source->Length();
  // Tested before the buffer is allocated: a negative length would turn into a huge size_t, and
  // the upper bound caps the memory at 64 MiB.
  if (length < 0 || length > kMaxDocumentBytes) return false;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  int done = 0;
  while (done < length) {
    int got = 0;
    int err = 0;
    // A source may deliver less than was asked for, so the loop goes on from done. A failed or
    // empty read ends it, and what arrived until then is still parsed.
    if (!source->Read(bytes.data() + done, length - done, &got, &err) || got <= 0) break;
    done += got;
  }
  bytes.resize(static_cast<std::size_t>(done));
  loaded_ = document_->LoadXml(bytes);
  return loaded_;
}

bool CXMLRdr::ReadHeader(TransmissionHeader* out) {
  const uint32_t kindWord = header_.KindWord();
  header_.Clear();
  header_.SetKindWord(kindWord);
  header_.SetRecordCount(0);
  lists_->a.clear();
  lists_->b.clear();
  try {
    XmlNode root = loaded_ ? document_->FirstChild() : XmlNode();
    // The root is the node after the XML declaration; a document without one has its root first.
    if (!root.IsNull() && root.NodeName() == "xml") root = root.NextSibling();
    while (!root.IsNull() && !root.IsElement()) root = root.NextSibling();
    const std::string name = root.IsNull() ? std::string() : root.NodeName();
    if (name == "ZarvoTransmissionReport") {
      header_.SetReturnFamily(1);
      for (XmlNode c = root.FirstChild(); !c.IsNull(); c = c.NextSibling()) {
        const std::string n = c.NodeName();
        const std::string t = Text(c);
        bool ok = false;
        if (n == "TransmissionID") {
          header_.SetSecondaryNumber(static_cast<int32_t>(std::atol(t.c_str())));
          header_.SetTransmissionNumber(static_cast<int32_t>(std::atol(t.c_str())));
        } else if (n == "BuildTime") {
          const int32_t v = DateTimeValue(t, &ok);
          if (ok) header_.SetProcessTime(v);
        } else if (n == "TransmissionTime") {
          const int32_t v = DateTimeValue(t, &ok);
          if (ok) header_.SetDocumentTime(v);
        } else if (n == "Preparer") {
          header_.SetSecondaryId(t);
          header_.SetSenderId(t);
        } else if (n == "ConfirmationCode") {
          header_.SetConfirmation(Left(t, kConfirmationChars));
        } else if (n == "ErrorCode") {
          header_.SetAreaText(TransmissionHeader::kStatusText.offset, kReportStatusTextWidth, t);
          header_.SetAreaText(TransmissionHeader::kStatusMessage.offset, kReportStatusMessageWidth, t);
        } else if (n == "Receiver") {
          header_.SetReceiverId(t);
          // Only the first three letters count, so "MRQ Cert" gives family 2 as well. This
          // replaces the 1 set above, and ParseRecord falls back on it for the return type.
          header_.SetReturnFamily(t.compare(0, 3, "MRQ") == 0 ? 2 : 1);
        } else if (n == "RecordsTransmitted") {
          header_.SetRecordCount(std::atoi(t.c_str()));
        }
      }
      lists_->a = document_->GetElementsByTagName("ClientInfo");
    } else if (name == "ack:EOLPBatchAcknowledgement") {
      header_.SetReturnFamily(1);
      header_.SetSenderId(WithCert("CRA EOL+"));
      header_.SetTransmissionKind(2);
      XmlNode c = root.FirstChild();
      while (!c.IsNull() && c.NodeName() != "ack:BatchAcknowledgementHeader") c = c.NextSibling();
      // Without this header element the record count stays 0, and ReadNextRecord then reports no
      // record even when the lists below are filled.
      if (!c.IsNull()) {
        for (XmlNode e = c.FirstChild(); !e.IsNull(); e = e.NextSibling()) {
          const std::string n = e.NodeName();
          const std::string t = Text(e);
          bool ok = false;
          if (n == "ef:TaxPreparerEfilerNumber") {
            header_.SetSecondaryId(t);
            header_.SetReceiverId(t);
          } else if (n == "ef:TaxPreparerTransmissionID") {
            header_.SetSecondaryNumber(static_cast<int32_t>(std::atol(t.c_str())));
            header_.SetTransmissionNumber(static_cast<int32_t>(std::atol(t.c_str())));
          } else if (n == "ack:ProcessDateTime") {
            const int32_t v = DateTimeValue(t, &ok);
            if (ok) header_.SetProcessTime(v);
          } else if (n == "ack:FileID") {
            header_.SetConfirmation(Left(t, kConfirmationChars));
          } else if (n == "ack:BatchAcknowledgementDateTime") {
            const int32_t v = DateTimeValue(t, &ok);
            if (ok) header_.SetDocumentTime(v);
          } else if (n == "ack:BatchTotalRecordCount") {
            header_.SetRecordCount(std::atoi(t.c_str()));
          } else if (n == "ack:BatchAcceptedRecordCount") {
            header_.SetAcceptedCount(std::atoi(t.c_str()));
          } else if (n == "ack:BatchRejectedRecordCount") {
            header_.SetRejectedCount(std::atoi(t.c_str()));
          }
        }
      }
      lists_->a = document_->GetElementsByTagName("ack:AcceptedIndividualIncomeTaxReturn");
      lists_->b = document_->GetElementsByTagName("ack:RejectedIndividualIncomeTaxReturn");
    } else if (name == "ted:TP-1D") {
      header_.SetReturnFamily(2);
      for (XmlNode c = root.FirstChild(); !c.IsNull(); c = c.NextSibling()) {
        const std::string n = c.NodeName();
        if (n == "Reponse") {
          // Date and time are separate elements that may come in either order, so they are kept
          // until the whole Reponse has been read.
          std::string date;
          std::string time;
          for (XmlNode e = c.FirstChild(); !e.IsNull(); e = e.NextSibling()) {
            const std::string en = e.NodeName();
            const std::string t = Text(e);
            if (en == "AdrDest") {
              header_.SetSecondaryId(t);
              header_.SetReceiverId(t);
            } else if (en == "DateReponse") {
              date = t;
            } else if (en == "HeureReponse") {
              time = t;
            } else if (en == "NoReponse") {
              header_.SetSecondaryNumber(static_cast<int32_t>(std::atol(t.c_str())));
            }
          }
          bool ok = false;
          // "2024-03-05" and "10:20:30" join with the T to exactly the 19 characters DateTimeValue
          // wants. If either part is missing or short, the text falls below that and the document
          // time becomes 0.
          const int32_t when = DateTimeValue(Left(date, 10) + "T" + Left(time, 8), &ok);
          header_.SetDocumentTime(ok ? when : 0);
          header_.SetSenderId(WithCert("MRQ"));
        } else if (n == "Confirmation") {
          header_.SetRecordCount(header_.RecordCount() + 1);
          // The first confirmation that yields a nonzero number settles the transmission number;
          // later ones are only counted. Within a confirmation, just the first InfoDeclaration is
          // searched.
          if (header_.TransmissionNumber() == 0) {
            for (XmlNode d = c.FirstChild(); !d.IsNull(); d = d.NextSibling()) {
              if (d.NodeName() != "InfoDeclaration") continue;
              for (XmlNode f = d.FirstChild(); !f.IsNull(); f = f.NextSibling())
                if (f.NodeName() == "NoTransmDecl")
                  header_.SetTransmissionNumber(static_cast<int32_t>(std::atol(Text(f).c_str())));
              break;
            }
          }
        }
      }
      lists_->a = document_->GetElementsByTagName("Confirmation");
    }
  } catch (const platform::ComError&) {
    // A step to a node that is not there ends the header as read so far.
  }
  if (out) *out = header_;
  return true;
}

bool CXMLRdr::FindFirstRecord() {
  // Zero stands before the first record: ReadNextRecord adds one before it tests, so the first
  // record has number 1.
  counter_ = 0;
  return true;
}

bool CXMLRdr::ReadNextRecord(char*, int, unsigned* length, int* err) {
  // No bytes are delivered and the buffer is left alone. The record is found through counter_,
  // which is why ParseRecord ignores its raw argument.
  if (length) *length = 0;
  if (err) *err = 0;
  ++counter_;
  // A count larger than the records the document holds would report returns that are not there.
  const std::size_t available = lists_->a.size() + lists_->b.size();
  return counter_ <= header_.RecordCount() && static_cast<std::size_t>(counter_) <= available;
}

bool CXMLRdr::ParseRecord(ReturnResult* out, const char*, unsigned, const TransmissionHeader* hdr) {
  if (!out) return false;
  const std::size_t n = static_cast<std::size_t>(counter_);
  XmlNode record;
  // With three nodes in a and two in b, counter 4 takes b[4 - 3 - 1], that is b[0]. A counter
  // outside both lists leaves the node null, and the result gets only an error count of 0 and its
  // return type.
  if (n >= 1 && n <= lists_->a.size())
    record = lists_->a[n - 1];
  else if (n > lists_->a.size() && n - lists_->a.size() <= lists_->b.size())
    record = lists_->b[n - lists_->a.size() - 1];
  int errors = 0;
  try {
    // Kept one step behind c, because an accepted clue becomes the status code only when it
    // directly follows the taxpayer name.
    XmlNode previous;
    for (XmlNode c = record.IsNull() ? XmlNode() : record.FirstChild(); !c.IsNull(); previous = c, c = c.NextSibling()) {
      const std::string name = c.NodeName();
      if (name == "DCN") {
        SetReference(out, Text(c));
      } else if (name == "FirstName") {
        out->SetName1(Text(c));
      } else if (name == "LastName") {
        out->SetName2(Text(c));
      } else if (name == "ef:DocumentControlNumber") {
        XmlNode first = c.FirstChild();
        XmlNode second = first.IsNull() ? XmlNode() : first.NextSibling();
        if (first.IsNull() || second.IsNull()) break;  // the record is abandoned as filled so far
        // The control number is split over two children: "12345" and "000678" are stored as
        // "12345000678".
        SetReference(out, Text(first) + Text(second));
      } else if (name == "comm:TaxpayerName") {
        XmlNode first = c.FirstChild();
        out->SetName1(Text(first));
        out->SetName2(Text(first.NextSibling()));
      } else if (name == "ack:AcceptedErrorClueID" && !previous.IsNull() && previous.NodeName() == "comm:TaxpayerName") {
        out->SetStatusCode(std::atoi(Text(c).c_str()));
      } else if (name == "ack:ErrorClueID") {
        if (out->AddError(Left(Text(c), kErrorCodeChars), "")) ++errors;
      } else if (name == "InfoDeclaration") {
        for (XmlNode d = c.FirstChild(); !d.IsNull(); d = d.NextSibling()) {
          const std::string dn = d.NodeName();
          if (dn == "NoControleDecl") {
            XmlNode first = d.FirstChild();
            SetReference(out, Text(first) + Text(first.NextSibling()));
          } else if (dn == "TP1") {
            // The numbers run crosswise: TP1 fills name 2 and TP2 fills name 1, the slots LastName
            // and FirstName take in the transmission report.
            out->SetName2(Text(d));
          } else if (dn == "TP2") {
            out->SetName1(Text(d));
          }
          // StatutDecl: the error count is the number of error entries (see below), so a status
          // letter other than 'A' adds nothing by itself.
        }
      } else if (name == "Erreurs") {
        // Code and message are gathered first, since they may come in either order, and then added
        // as one entry for the Erreurs element.
        std::string code;
        std::string message;
        for (XmlNode e = c.FirstChild(); !e.IsNull(); e = e.NextSibling()) {
          if (e.NodeName() == "CodeErreur") code = Text(e);
          if (e.NodeName() == "Message") message = Text(e);
        }
        if (out->AddError(Left(code, kErrorCodeChars), Left(message, kErrorMessageChars))) ++errors;
      }
    }
  } catch (const platform::ComError&) {
    // A missing node ends the record as filled so far.
  }
  out->SetErrorCountField(errors);
  out->SetReturnType(hdr ? hdr->ReturnFamily() : header_.ReturnFamily());
  return true;
}

// ---- CSoapRdr -------------------------------------------------------------------------------------

namespace {

// Reads up to `size` bytes; the count delivered (short at the end of the source).
int ReadFully(CRdr* source, void* buffer, int size) {
  int done = 0;
  while (done < size) {
    int got = 0;
    int err = 0;
    if (!source->Read(static_cast<char*>(buffer) + done, size - done, &got, &err) || got <= 0) break;
    done += got;
  }
  return done;
}

}  // namespace

bool CSoapRdr::ReadHeader(TransmissionHeader* out) {
  const uint32_t kindWord = header_.KindWord();
  header_.Clear();
  result_.Clear();
  bytesRead_ = 0;
  if (source_ && source_->Rewind()) {
    char tag[kResultFileTagSize];
    bytesRead_ += ReadFully(source_, tag, static_cast<int>(sizeof tag));
    if (bytesRead_ == static_cast<int>(sizeof tag)) {
      // Each part is read only when the ones before it arrived in full, which bytesRead_ shows
      // because it adds up from the start of the file. The bytes go straight into the records, so
      // their layout in memory has to be the file's layout.
      bytesRead_ += ReadFully(source_, header_.Bytes(), static_cast<int>(TransmissionHeader::kSize));
      if (bytesRead_ == static_cast<int>(kResultFileTagSize + TransmissionHeader::kSize))
        bytesRead_ += ReadFully(source_, result_.Bytes(), static_cast<int>(ReturnResult::kSize));
    }
  }
  // The file's own kind word is kept when it has one; a file that stopped short names the reader's.
  if (header_.DocumentKind() == 0) header_.SetKindWord(kindWord);
  if (out) *out = header_;
  return true;
}

bool CSoapRdr::ReadNextRecord(char*, int, unsigned* length, int* err) {
  if (length) *length = 0;
  if (err) *err = 0;
  // True for the first call only: the file holds one result, and FindFirstRecord does not set the
  // counter back.
  return ++counter_ == 1;
}

bool CSoapRdr::ParseRecord(ReturnResult* out, const char*, unsigned, const TransmissionHeader*) {
  if (!out) return false;
  *out = result_;
  return true;
}

}  // namespace kx

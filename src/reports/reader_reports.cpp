// The report pages of each document reader: which forms a document fills and which tags its header
// and each of its returns write (the form and tag numbers are the host viewer's).
#include <cstdio>
#include <string>

#include "acks/ack_rdr.h"
#include "acks/edi_readers.h"
#include "acks/xml_readers.h"
#include "host/strings.h"
#include "platform/clock.h"
#include "reports/report_format.h"
#include "reports/report_pages.h"
#include "reports/result_recording.h"

namespace kx {

namespace {

using report::ReportItem;
using report::ReportPage;
using report::ReportStream;
using Pages = std::array<std::unique_ptr<ReportPage>, 2>;

// Host messages the pages carry.
constexpr int kMsgAccepted = 156;
constexpr int kMsgRejected = 157;
constexpr int kMsgFederal = 113;

// The limit cuts the host's text by bytes; a shorter text comes back whole.
std::string Message(int number, std::size_t limit) { return LoadHostString(number).substr(0, limit); }

// The jurisdiction caption of a page, by return family.
std::string Jurisdiction(int family) {
  // Families 2, 3, 4 and 5 take captions 114, 116, 117 and 115; every other value, family 1
  // included, falls back to the federal caption 113.
  const int number = family == 2 ? 114 : family == 3 ? 116 : family == 4 ? 117 : family == 5 ? 115 : kMsgFederal;
  return Message(number, 29);
}

std::string DateOf(int32_t t) { return FormatDate(static_cast<std::time_t>(t)); }

// Local time on the 24-hour clock with leading zeros, as 09:05.
std::string TimeOf(int32_t t) {
  const std::tm tm = platform::LocalTime(static_cast<std::time_t>(t));
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return text;
}

std::string Decimal(long v) { return std::to_string(v); }

// Opens `slot` as a page of `form` with its returns' item; the item.
ReportItem* OpenPage(std::unique_ptr<ReportPage>& slot, const char* form) {
  // The assignment drops a page the slot still holds without writing it, so an earlier document's
  // pages must have gone through ClosePages first.
  slot = std::make_unique<ReportPage>(form);
  return slot->AddItem(report::kReturnItemId, report::kReturnItemIndex);
}

// Null for a slot that was never opened, which is how the ReportRecord methods notice that there
// is no page to fill.
ReportItem* ItemOf(const std::unique_ptr<ReportPage>& page) {
  return page ? page->Item(report::kReturnItemIndex) : nullptr;
}

// The first page the reader opened.
ReportItem* FirstItem(const Pages& pages) {
  // Slot 0 wins when both pages are open; slot 1 is reached only when slot 0 is empty. With no
  // page open the result is null and callers must test for it.
  for (const auto& p : pages)
    if (p) return ItemOf(p);
  return nullptr;
}

// Adds the closing page tags to every open page, writes it and releases it.
bool ClosePages(void* stream, Pages& pages, int pageNumber, bool numberFirst) {
  // The untyped pointer must be the ReportStream that WriteDocumentReport passed in. When it is
  // null the pages are released unwritten.
  auto* s = static_cast<ReportStream*>(stream);
  const std::tm today = platform::LocalTime(platform::Now());
  char date[32];
  // The C library counts months from 0 and years from 1900, hence the additions: 5 March 2024 has
  // month 3 - 1 = 2 and year 124, and prints as 05-03-2024.
  std::snprintf(date, sizeof date, "%02d-%02d-%d", today.tm_mday, today.tm_mon + 1, today.tm_year + 1900);
  // Both pages of a document get the same page number. Resetting each slot leaves the reader ready
  // for its next BeginReport. The order of the two closing tags differs by reader, so numberFirst
  // must stay as each EndReport passes it to keep the page's byte order.
  for (auto& page : pages) {
    if (!page) continue;
    if (numberFirst) page->AddNumber(report::kPageNumberTag, pageNumber);
    page->AddText(report::kPageDateTag, date);
    if (!numberFirst) page->AddNumber(report::kPageNumberTag, pageNumber);
    if (s) page->WriteTo(*s);
    page.reset();
  }
  return true;
}

void Identity(ReportItem* item, const ReturnResult* r) {
  item->AddText(20, r->Reference());
  item->AddText(21, r->Name1());
  item->AddText(22, r->Name2());
}

// The header tags the acknowledgement summaries share: caption, partners, date, time, number.
void SummaryHead(ReportItem* item, const TransmissionHeader& h, bool withSender, bool withWhen) {
  // The two flags leave tags out altogether rather than writing them empty: withSender governs tag
  // 51, withWhen governs tags 3 and 4.
  item->AddText(100, Jurisdiction(h.ReturnFamily()));
  item->AddText(50, h.ReceiverId());
  if (withSender) item->AddText(51, h.SenderId());
  if (withWhen) {
    item->AddText(3, DateOf(h.DocumentTime()));
    item->AddText(4, TimeOf(h.DocumentTime()));
  }
  item->AddText(5, Decimal(h.TransmissionNumber()));
}

// The receiver's identifier goes directly in front of the confirmation with no separator: AB and
// 123 give AB123.
void ConfirmationTag(ReportItem* item, const TransmissionHeader& h) { item->AddText(6, h.ReceiverId() + h.Confirmation()); }

// The transmission summary page (transmission summary and transmission report).
void SummaryPage(Pages& pages, const TransmissionHeader& h) {
  ReportItem* item = OpenPage(pages[0], "T65");
  SummaryHead(item, h, true, true);
  // On this page the confirmation is written for family 1 only; other families have no tag 6.
  if (h.ReturnFamily() == 1) ConfirmationTag(item, h);
  item->AddNumber(8, h.RecordCount());
  item->AddText(10, h.StatusText());
  item->AddText(11, h.StatusMessage());
}

// Final acknowledgements: one page for a Quebec one, else an accepted and a rejected page.
void FinalPages(Pages& pages, const TransmissionHeader& h, bool withSender) {
  // Both pages of a pair get the same record count in tag 8, not their own share of it. The second
  // argument forces the confirmation onto a page whatever the family.
  const auto fill = [&](ReportItem* item, bool confirmationAlways) {
    SummaryHead(item, h, withSender, true);
    if (confirmationAlways || h.ReturnFamily() == 1) ConfirmationTag(item, h);
    item->AddNumber(8, h.RecordCount());
  };
  // This page opens even when both counts are zero. It sits in slot 0 with slot 1 empty, so
  // FinalRecord puts accepted and rejected returns alike on it.
  if (h.ReturnFamily() == 2) {
    fill(OpenPage(pages[0], "T72"), false);
    return;
  }
  // A zero count opens no page: 3 accepted and 0 rejected give only T67 in slot 0, while 0 and 2
  // give only T71 in slot 1. With both zero nothing is open and FinalRecord drops the returns it
  // is given.
  if (h.AcceptedCount() != 0) fill(OpenPage(pages[0], "T67"), false);
  if (h.RejectedCount() != 0) fill(OpenPage(pages[1], "T71"), true);
}

// A final acknowledgement's return: its errors on the rejected page, or its acceptance on the first.
void FinalRecord(Pages& pages, const ReturnResult* r, bool withStatusCode) {
  // The first error code alone decides the outcome; the error count only bounds the loop that
  // lists the codes.
  if (!r->ErrorCode(0).empty()) {
    // The rejected page is preferred; without one, as on a Quebec or summary page, the return goes
    // to the first open page.
    ReportItem* item = pages[1] ? ItemOf(pages[1]) : FirstItem(pages);
    if (!item) return;
    Identity(item, r);
    item->AddText(60, Message(kMsgRejected, 1023));
    // Each non-empty code adds its own tag 61, so the tag repeats within the item. Empty codes are
    // passed over without ending the list.
    for (int i = 0; i < r->ErrorCount(); ++i) {
      const std::string code = r->ErrorCode(i);
      if (!code.empty()) item->AddText(61, code + " " + r->ErrorMessage(i));
    }
    return;
  }
  ReportItem* item = FirstItem(pages);
  if (!item) return;
  Identity(item, r);
  // Tag 23 appears only for a non-zero status, and only on the accepted path; a rejected return
  // has left the function by now.
  if (withStatusCode && r->StatusCode() != 0) item->AddShort(23, static_cast<int16_t>(r->StatusCode()));
  item->AddText(60, Message(kMsgAccepted, 1023));
}

}  // namespace

// ---- Fixed-record acknowledgement: an accepted and a rejected page ---------------------------------

bool CAckRdr::BeginReport(void*, const TransmissionHeader* hdr, int*) {
  // A caller may pass no header; the reader's own one then serves. The other BeginReport methods
  // follow the same rule.
  const TransmissionHeader& h = hdr ? *hdr : header_;
  // Unlike FinalPages, each page here shows its own count: accepted returns on the first, rejected
  // ones on the second.
  const auto fill = [&](ReportItem* item, int32_t count) {
    item->AddText(100, Message(kMsgFederal, 1023));
    item->AddText(102, h.Confirmation());
    item->AddText(30, h.ReceiverCode());
    item->AddText(31, h.SecondaryId());
    // A zero time means that no date is known. Both tags are left out, since formatting it would
    // show a date around the start of 1970.
    if (h.DocumentTime() != 0) {
      item->AddText(32, DateOf(h.DocumentTime()));
      item->AddText(33, TimeOf(h.DocumentTime()));
    }
    item->AddNumber(34, count);
  };
  if (h.AcceptedCount() != 0) fill(OpenPage(reportPages_[0], "T62"), h.AcceptedCount());
  // The page always goes into slot 1; the header flag only chooses between forms T64 and T63, so
  // ReportRecord need not know which one was used.
  if (h.RejectedCount() != 0)
    fill(OpenPage(reportPages_[1], h.Bytes()[TransmissionHeader::kAlternatePageFlag] ? "T64" : "T63"), h.RejectedCount());
  return true;
}

bool CAckRdr::ReportRecord(void*, const ReturnResult* r, int*) {
  if (r->ErrorCount() > 0 && reportPages_[1]) {
    ReportItem* item = ItemOf(reportPages_[1]);
    Identity(item, r);
    // Each code position has its own tag, from 41 for the first to 48 for the eighth; the third
    // code goes to tag 43. Codes past the eighth are not shown, which keeps the tags within that
    // range.
    for (int i = 0; i < r->ErrorCount() && i < 8; ++i) item->AddText(41 + i, r->ErrorCode(i));
  } else if (reportPages_[0]) {
    Identity(ItemOf(reportPages_[0]), r);
  }
  return true;
}

bool CAckRdr::EndReport(void* report, const TransmissionHeader*, int pageNumber, int*) {
  return ClosePages(report, reportPages_, pageNumber, false);
}

// ---- News bulletin ----------------------------------------------------------------------------------

bool CNewsRdr::BeginReport(void*, const TransmissionHeader* hdr, int*) {
  const TransmissionHeader& h = hdr ? *hdr : header_;
  ReportItem* item = OpenPage(reportPages_[0], "T73");
  item->AddText(1, DateOf(h.DocumentTime()));
  item->AddText(2, "Zarvo");
  item->AddText(3, "NEWS");
  return true;
}

bool CNewsRdr::ReportRecord(void*, const ReturnResult* r, int*) {
  // Each record adds another tag 4 holding its first message, so a bulletin of several records
  // builds up its text in record order.
  if (ReportItem* item = ItemOf(reportPages_[0])) item->AddText(4, r->ErrorMessage(0));
  return true;
}

bool CNewsRdr::EndReport(void* report, const TransmissionHeader*, int pageNumber, int*) {
  return ClosePages(report, reportPages_, pageNumber, true);
}

// ---- Transmission summary ---------------------------------------------------------------------------

bool CTsr813Rdr::BeginReport(void*, const TransmissionHeader* hdr, int*) {
  SummaryPage(reportPages_, hdr ? *hdr : header_);
  return true;
}

bool CTsr813Rdr::ReportRecord(void*, const ReturnResult* r, int*) {
  if (ReportItem* item = ItemOf(reportPages_[0])) Identity(item, r);
  return true;
}

bool CTsr813Rdr::EndReport(void* report, const TransmissionHeader*, int pageNumber, int*) {
  return ClosePages(report, reportPages_, pageNumber, true);
}

// ---- XML transmission report (kind 1) and final acknowledgement (kind 2) ---------------------------

bool CXMLRdr::BeginReport(void*, const TransmissionHeader* hdr, int*) {
  const TransmissionHeader& h = hdr ? *hdr : header_;
  // Kind 1 fills only slot 0. ReportRecord still uses FinalRecord for both kinds, which works
  // because it falls back to the first open page when slot 1 is empty.
  if (h.DocumentKind() == 1)
    SummaryPage(reportPages_, h);
  else
    FinalPages(reportPages_, h, true);
  return true;
}

bool CXMLRdr::ReportRecord(void*, const ReturnResult* r, int*) {
  FinalRecord(reportPages_, r, true);
  return true;
}

bool CXMLRdr::EndReport(void* report, const TransmissionHeader*, int pageNumber, int*) {
  return ClosePages(report, reportPages_, pageNumber, false);
}

// ---- EDI 813 (returns sent) -------------------------------------------------------------------------

bool CEdi813Rdr::BeginReport(void*, const TransmissionHeader* hdr, int*) {
  const TransmissionHeader& h = hdr ? *hdr : header_;
  ReportItem* item = OpenPage(reportPages_[0], "T70");
  // The last argument suppresses tags 3 and 4, so this page carries no document date or time.
  SummaryHead(item, h, true, false);
  item->AddNumber(8, h.RecordCount());
  return true;
}

bool CEdi813Rdr::ReportRecord(void*, const ReturnResult* r, int*) {
  if (ReportItem* item = ItemOf(reportPages_[0])) Identity(item, r);
  return true;
}

bool CEdi813Rdr::EndReport(void* report, const TransmissionHeader*, int pageNumber, int*) {
  return ClosePages(report, reportPages_, pageNumber, true);
}

// ---- EDI 151 (final acknowledgement) ----------------------------------------------------------------

bool CEdi151Rdr::BeginReport(void*, const TransmissionHeader* hdr, int*) {
  // The last argument leaves out the sender's tag 51, where the XML reader includes it; likewise
  // ReportRecord below asks for no status code.
  FinalPages(reportPages_, hdr ? *hdr : header_, false);
  return true;
}

bool CEdi151Rdr::ReportRecord(void*, const ReturnResult* r, int*) {
  FinalRecord(reportPages_, r, false);
  return true;
}

bool CEdi151Rdr::EndReport(void* report, const TransmissionHeader*, int pageNumber, int*) {
  return ClosePages(report, reportPages_, pageNumber, false);
}

// ---- EDI 997 (functional acknowledgement) -----------------------------------------------------------

bool CEdi997Rdr::BeginReport(void*, const TransmissionHeader* hdr, int*) {
  const TransmissionHeader& h = hdr ? *hdr : header_;
  ReportItem* item = OpenPage(reportPages_[0], "T66");
  SummaryHead(item, h, true, true);
  item->AddNumber(8, h.RecordCount());
  item->AddText(9, h.StatusText());
  return true;
}

bool CEdi997Rdr::ReportRecord(void*, const ReturnResult* r, int*) {
  ReportItem* item = ItemOf(reportPages_[0]);
  if (!item) return true;
  Identity(item, r);
  // The first message, not a code, decides between rejected and accepted here, and only message
  // texts are listed.
  if (!r->ErrorMessage(0).empty()) {
    item->AddText(60, Message(kMsgRejected, 19));
    // Walks every message slot instead of stopping at the error count, so a text behind an empty
    // slot is still listed.
    for (int i = 0; i < ReturnResult::kMaxErrors; ++i) {
      const std::string message = r->ErrorMessage(i);
      if (!message.empty()) item->AddText(61, message);
    }
  } else {
    item->AddText(60, Message(kMsgAccepted, 19));
  }
  return true;
}

bool CEdi997Rdr::EndReport(void* report, const TransmissionHeader*, int pageNumber, int*) {
  return ClosePages(report, reportPages_, pageNumber, false);
}

// ---- EDI 864 (text message) -------------------------------------------------------------------------

bool CEdi864Rdr::BeginReport(void*, const TransmissionHeader* hdr, int*) {
  const TransmissionHeader& h = hdr ? *hdr : header_;
  ReportItem* item = OpenPage(reportPages_[0], "T68");
  item->AddText(1, DateOf(h.DocumentTime()));
  // The two areas adjoin: 186 + 175 = 361, where the next one begins. Changing one bound means
  // changing the other.
  item->AddText(2, h.AreaText(186, 175));
  item->AddText(3, h.AreaText(361, 60));
  return true;
}

bool CEdi864Rdr::ReportRecord(void*, const ReturnResult* r, int*) {
  if (ReportItem* item = ItemOf(reportPages_[0])) item->AddText(4, r->ErrorMessage(0));
  return true;
}

bool CEdi864Rdr::EndReport(void* report, const TransmissionHeader*, int pageNumber, int*) {
  return ClosePages(report, reportPages_, pageNumber, false);
}

// ---- Result files of the web services ---------------------------------------------------------------

bool CSoapRdr::BeginReport(void*, const TransmissionHeader* hdr, int*) {
  const TransmissionHeader& h = hdr ? *hdr : header_;
  // The whole page is built here from the reader's own result, which is why ReportRecord has
  // nothing to add.
  const ReturnResult& r = result_;
  const int family = h.ReturnFamily();
  const std::string senderText = h.SenderCode();  // the header text at offset 76
  const std::string reference = r.Reference();
  // This family has its own layout and returns early. Its tags differ from the layout below: 20
  // holds the first name and 21 the reference, where the common layout has them the other way
  // round.
  if (family == 4) {
    ReportItem* item = OpenPage(reportPages_[0], "T72");
    item->AddText(100, Message(117, 99));
    item->AddText(3, DateOf(h.DocumentTime()));
    item->AddText(4, TimeOf(h.DocumentTime()));
    item->AddText(5, h.SecondaryId());
    // Message 59408 is used when there are no errors, 59407 when there is at least one.
    item->AddText(6, Message(r.ErrorCount() == 0 ? 59408 : 59407, 99));
    item->AddText(20, r.Name1());
    item->AddText(21, reference);
    item->AddText(22, Decimal(h.SecondaryNumber()));
    item->AddText(24, senderText);
    item->AddText(30, r.Name2());
    if (r.ErrorCount() > 0) {
      item->AddText(35, Message(kMsgRejected, 99));
      // Every error writes tag 60 and then tag 61, so code and message stay paired by their order
      // in the item.
      for (int i = 0; i < r.ErrorCount(); ++i) {
        item->AddText(60, r.ErrorCode(i));
        item->AddText(61, r.ErrorMessage(i));
      }
    } else {
      item->AddText(35, Message(kMsgAccepted, 99));
      // Without errors, message slot 0 holds the hash value instead of an error text.
      item->AddText(61, "Hash = " + r.ErrorMessage(0));
    }
    return true;
  }
  // Any other family, such as 5, opens no page. The false result makes WriteDocumentReport skip
  // the records, and EndReport then finds nothing to write.
  if (family != 1 && family != 2 && family != 3 && family != 6 && family != 8) return false;
  const bool federalPersonal = family == 1 || family == 3;
  // Family 3 uses T74, families 6 and 8 use T73, and families 1 and 2 use T72. Family 6 is also
  // the one without a caption in tag 100.
  ReportItem* item = OpenPage(reportPages_[0], family == 3 ? "T74" : (family == 6 || family == 8) ? "T73" : "T72");
  if (family == 8)
    item->AddText(100, "Federal T3");
  else if (family != 6)
    item->AddText(100, Message(family == 1 ? 113 : family == 2 ? 114 : 116, 1023));
  item->AddText(50, h.SecondaryId());
  item->AddText(51, Message(family == 1 || family == 3 || family == 8 ? 34817 : 34818, 1023));
  item->AddText(2, h.SecondaryId());
  item->AddText(3, DateOf(h.DocumentTime()));
  item->AddText(4, TimeOf(h.DocumentTime()));
  const std::size_t tailFrom = federalPersonal ? 10 : 12;
  // The reference is split between tags 5 and 6. For families 1 and 3, 12345678AB99X gives
  // 12345678 and 99X, dropping the two characters between; the others take the first 9 characters
  // and those from position 12 on. The size test matters because substr throws when its start lies
  // past the end.
  item->AddText(6, reference.size() > tailFrom ? reference.substr(tailFrom) : std::string());
  if (family == 8) {
    char number[16];
    // Padded with zeros to at least eight digits: 1234 becomes 00001234.
    std::snprintf(number, sizeof number, "%08ld", static_cast<long>(h.TransmissionNumber()));
    item->AddText(5, number);
  } else {
    item->AddText(5, reference.substr(0, federalPersonal ? 8 : 9));
  }
  item->AddText(8, "1");
  item->AddText(20, reference);
  item->AddText(21, r.Name1());
  // Families 3, 6 and 8 take this text from message slot 19, so that slot must not be treated as
  // an ordinary error message for them.
  item->AddText(22, (family == 3 || family == 6 || family == 8) ? r.ErrorMessage(19) : r.Name2());
  if (r.StatusCode() != 0) item->AddShort(23, static_cast<int16_t>(r.StatusCode()));
  item->AddText(24, senderText);
  // A reference of fewer than two characters counts as a rejection even when no error was
  // recorded, so a lone 0 is reported as rejected.
  const bool rejected = r.ErrorCount() > 0 || reference.size() < 2;
  item->AddText(60, Message(rejected ? kMsgRejected : kMsgAccepted, 1023));
  for (int i = 0; i < r.ErrorCount(); ++i) item->AddText(61, r.ErrorCode(i) + " ");
  return true;
}

bool CSoapRdr::ReportRecord(void*, const ReturnResult*, int*) { return true; }

bool CSoapRdr::EndReport(void* report, const TransmissionHeader*, int pageNumber, int*) {
  return ClosePages(report, reportPages_, pageNumber, true);
}

// ---- One document's pages ---------------------------------------------------------------------------

bool WriteDocumentReport(report::ReportStream* stream, CEfileRdr* reader, CEfileArchive* archive, int pageNumber,
                         int* err) {
  // Stands in when the caller wants no error code, so the code below can write through err
  // unconditionally.
  int local = 0;
  if (!err) err = &local;
  *err = 0;
  TransmissionHeader header;
  reader->ReadHeader(&header);
  RecordCursor cursor;
  // When the cursor cannot start, no page is begun, and its error becomes the result.
  if (cursor.Init(reader, archive, &header, err)) {
    int pageErr = 0;
    if (reader->BeginReport(stream, &header, &pageErr)) {
      const int kind = header.DocumentKind();
      // For kinds 6 and 7 the records are not visited; their pages hold only what BeginReport
      // wrote.
      if (kind != 6 && kind != 7) {
        ReturnResult result;
        // A false result from ReportRecord ends the loop early, but the pages filled so far are
        // still written.
        for (bool more = cursor.First(&result, err); more; more = cursor.Next(&result, err))
          if (!reader->ReportRecord(stream, &result, &pageErr)) break;
      }
    }
    // An error from building the page replaces one from the cursor.
    if (pageErr != 0) *err = pageErr;
  }
  int endErr = 0;
  // Runs after a failed Init or BeginReport as well, because it is what writes and releases the
  // reader's pages; skipping it would leave them in their slots.
  reader->EndReport(stream, &header, pageNumber, &endErr);
  return *err == 0;
}

}  // namespace kx

#include "acks/efile_rdr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "acks/archive.h"
#include "acks/archive_format.h"
#include "acks/dispatch.h"
#include "acks/readers.h"
#include "acks/record_fields.h"
#include "acks/result_records.h"

namespace kx {

CEfileRdr::~CEfileRdr() {
  if (ownsSource_ && source_) delete source_;
}

bool CEfileRdr::Attach(CRdr* source, int kind, bool ownsSource) {
  source_ = source;
  ownsSource_ = ownsSource ? 1 : 0;
  header_.SetKindWord((header_.KindWord() & ~0xffu) | (static_cast<uint32_t>(kind) & 0xffu));
  return source != nullptr;
}

bool CEfileRdr::ReadHeader(TransmissionHeader* out) {
  if (out) *out = header_;
  return true;
}

bool CEfileRdr::ReadFirstUnit(char* buffer, int size, unsigned* length) {
  if (length) *length = 0;
  if (!source_ || !source_->Rewind()) return false;
  return ReadNextUnit(buffer, size, length);
}

bool CEfileRdr::ReadNextUnit(char* buffer, int size, unsigned* length) {
  if (length) *length = 0;
  if (!source_) return false;
  char digits[5] = {};
  int got = 0;
  int err = 0;
  if (!source_->Read(digits, 4, &got, &err) || got < 4 || err != 0) return false;
  for (int i = 0; i < 4; ++i)
    if (digits[i] < '0' || digits[i] > '9') return false;
  const int total = std::atoi(digits);
  // The length counts the 4 digits and the CR LF: anything shorter is not a record.
  if (total < 6) return false;
  const int behind = total - 2;
  std::vector<char> scratch;
  // The unit takes the 4 digits and the `behind` bytes after them: total + 2 bytes in all.
  const bool fits = buffer && size >= total + 2;
  char* target = nullptr;
  if (fits) {
    std::memcpy(buffer, digits, 4);
    target = buffer + 4;
  } else {
    scratch.resize(static_cast<std::size_t>(behind));
    target = scratch.data();
  }
  int done = 0;
  while (done < behind) {
    if (!source_->Read(target + done, behind - done, &got, &err) || got <= 0 || err != 0) return false;
    done += got;
  }
  if (!fits) return false;
  if (size > total) buffer[total] = '\0';
  if (length) *length = static_cast<unsigned>(total);
  return true;
}

bool CEfileRdr::FindFirstRecord() {
  char scratch[200];
  unsigned length = 0;
  return ReadFirstUnit(scratch, sizeof scratch, &length);
}

bool CEfileRdr::ReadNextRecord(char* buffer, int size, unsigned* length, int* err) {
  if (err) *err = 0;
  return ReadNextUnit(buffer, size, length);
}

bool CEfileRdr::ParseRecord(ReturnResult*, const char*, unsigned, const TransmissionHeader*) { return true; }
bool CEfileRdr::BeginReport(void*, const TransmissionHeader*, int* err) {
  if (err) *err = 0;
  return true;
}
bool CEfileRdr::ReportRecord(void*, const ReturnResult*, int* err) {
  if (err) *err = 0;
  return true;
}
bool CEfileRdr::EndReport(void*, const TransmissionHeader*, int, int* err) {
  if (err) *err = 0;
  return true;
}
bool CEfileRdr::FindTransactionSet(long) { return false; }

// ---- RecordCursor ---------------------------------------------------------------------------------

namespace {

// A reader on the archived document of transmission `number` and kind `kind`, owning its source.
CEfileRdr* OpenArchived(CEfileArchive* archive, long number, int kind) {
  if (!archive) return nullptr;
  unsigned char rec[archive::kIndexRecordSize];
  int status = 0;
  if (!archive->FindDocument(number, kind, rec, &status)) return nullptr;
  CArchFileRdr* source = nullptr;
  if (!archive->OpenReader(&source)) return nullptr;
  if (!source->Select(records::GetI32(rec + archive::kIdxRecordOffsetOffset))) {
    delete source;
    return nullptr;
  }
  int err = 0;
  CEfileRdr* reader = CreateReader(source, true, &err);
  if (!reader) delete source;
  return reader;
}

}  // namespace

RecordCursor::~RecordCursor() {
  if (deleteReader_) delete reader_;
}

bool RecordCursor::Init(CEfileRdr* reader, CEfileArchive* archive, const TransmissionHeader* hdr, int* err) {
  if (err) *err = 0;
  if (deleteReader_) delete reader_;
  deleteReader_ = false;
  reader_ = nullptr;
  archive_ = archive;
  sent_.reset();
  sentLookedUp_ = false;
  sentPositioned_ = false;
  if (!reader || !hdr) {
    if (err) *err = kErrCursor;
    return false;
  }
  header_ = *hdr;
  kind_ = hdr->DocumentKind();
  if (hdr->Bytes()[TransmissionHeader::kFromArchiveFlag] != 0) {
    const int lookup = kind_ == kDocEdi997For151 ? kDocEdi151 : kDocEdi813;
    reader_ = OpenArchived(archive, hdr->TransmissionNumber(), lookup);
    if (!reader_) {
      if (err) *err = kErrCursor;
      return false;
    }
    deleteReader_ = true;
    TransmissionHeader archived;
    reader_->ReadHeader(&archived);
    return true;
  }
  reader_ = reader;
  return true;
}

bool RecordCursor::First(ReturnResult* out, int* err) {
  if (err) *err = 0;
  if (!reader_ || !out) return false;
  if (!reader_->FindFirstRecord()) {
    out->Clear();
    return false;
  }
  return Next(out, err);
}

bool RecordCursor::Next(ReturnResult* out, int* err) {
  if (err) *err = 0;
  if (!reader_ || !out) return false;
  out->Clear();
  out->SetKindWord(static_cast<uint32_t>(reader_->Kind()));
  std::vector<char> raw(kMaxRawRecord);
  unsigned length = 0;
  int readErr = 0;
  if (!reader_->ReadNextRecord(raw.data(), kMaxRawRecord, &length, &readErr)) return false;
  if (length > static_cast<unsigned>(kMaxRawRecord)) length = kMaxRawRecord;
  reader_->ParseRecord(out, raw.data(), length, &header_);
  if (kind_ == kDocEdi997For813 || (kind_ == kDocEdi151 && header_.ReturnFamily() == 3)) FillFromArchived813(out);
  return true;
}

void RecordCursor::FillFromArchived813(ReturnResult* out) {
  // One reader on the sent 813 serves every return of the document. The answers list the sets in the
  // order they were sent, so the set behind the last one found is tried first; only a set out of
  // order is searched from the start. Reopening and searching the 813 for every return made a
  // document of n returns cost n times the 813.
  if (!sentLookedUp_) {
    sentLookedUp_ = true;
    sent_.reset(OpenArchived(archive_, header_.TransmissionNumber(), kDocEdi813));
    if (sent_) sent_->ReadHeader(&sentHeader_);
  }
  if (sent_) {
    std::vector<char> raw(kMaxRawRecord);
    unsigned length = 0;
    int readErr = 0;
    ReturnResult scratch;
    auto parse = [&] {
      scratch.Clear();
      if (length > static_cast<unsigned>(kMaxRawRecord)) length = kMaxRawRecord;
      sent_->ParseRecord(&scratch, raw.data(), length, &sentHeader_);
    };
    bool found = false;
    if (sentPositioned_ && sent_->ReadNextRecord(raw.data(), kMaxRawRecord, &length, &readErr)) {
      parse();
      found = scratch.SetNumber2() == out->SetNumber();
    }
    if (!found && sent_->FindTransactionSet(out->SetNumber()) &&
        sent_->ReadNextRecord(raw.data(), kMaxRawRecord, &length, &readErr)) {
      parse();
      found = true;
    }
    sentPositioned_ = found;
    if (found) {
      out->SetReference(scratch.Reference());
      out->SetName1(scratch.Name1());
      out->SetName2(scratch.Name2());
      out->SetClientNumber(scratch.ClientNumber());
      out->SetReserved164(scratch.Reserved164());
      // A 997 group, and a 151 set without a BTI, say nothing of the return's type; without it the
      // recording finds no status bits for the return (no acceptance, no in-process change), so the
      // sent set's type stands in.
      if (out->ReturnType() == 0) out->SetReturnType(scratch.ReturnType());
      return;
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "ST*813*%ld", static_cast<long>(out->SetNumber()));
  out->SetName1(text);
  std::snprintf(text, sizeof text, "ISA = %d", header_.TransmissionNumber());
  out->SetName2(text);
}

}  // namespace kx

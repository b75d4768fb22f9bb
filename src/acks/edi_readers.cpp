/*
 * Turns X12 interchanges and summary lines into a TransmissionHeader and ReturnResult records. The
 * shared EDI base walks the segments with one splitter and hands them to the format's
 * HeaderSegment or RecordSegment table. ReadHeader fills header_ and checks the envelope on the
 * way; ParseRecord falls back on that header when the caller passes none, so the header has to be
 * read first. The header, unit and record walks share one position and one segment_, with pending_
 * marking a segment found but not yet delivered, so starting one walk abandons another. The
 * summary reader stands apart: it cuts fixed columns out of one text line.
 */
#include "acks/edi_readers.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "acks/readers.h"
#include "acks/result_records.h"
#include "frame/module_context.h"

namespace kx {
namespace {

constexpr std::size_t kMessageChars = 264;  // a message entry holds 264 characters and its zero

std::string Elem(const CEdiSegment& s, int i) { return s.ElementText(i); }
bool Is(const CEdiSegment& s, const char* id) { return std::strcmp(s.ElementText(0), id) == 0; }
std::string Cut(const std::string& text, std::size_t n) { return text.substr(0, n); }
// The text from position `from` (empty when the text is shorter).
std::string From(const std::string& text, std::size_t from) { return from < text.size() ? text.substr(from) : std::string(); }
// rfind with position 0 compares at the start only, so a prefix found further on does not count.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Appends `piece` to message entry 0 when the whole piece still fits.
void AppendToFirstMessage(ReturnResult* out, const std::string& piece) {
  // A piece that does not fit is dropped whole, but a later, shorter one may still go in: after
  // 260 characters a piece of 5 is refused and one of 4 accepted.
  const std::string current = out->ErrorMessage(0);
  if (current.size() + piece.size() <= kMessageChars) out->SetErrorMessage(0, current + piece);
}

// The envelope's shape: ISA (GS (ST ... SE)* GE)* IEA, counted as it goes. The first problem found
// is kept, named by the set it concerns.
class EnvelopeCheck {
 public:
  // Once a problem is recorded the counts stop moving, so what End sees afterwards has no meaning
  // beyond that first problem.
  void Segment(const CEdiSegment& s) {
    if (!problem_.empty()) return;
    const std::string id = s.ElementText(0);
    if (id == "ISA") {
      if (++interchanges_ > 1) Fail("the file holds a second interchange where one was expected");
      groups_ = 0;
      interchangeOpen_ = true;
    } else if (id == "GS") {
      if (inSet_) return Fail(OpenSet() + " never reached its SE before a GS segment");
      ++groups_;
      // The count restarts with the group, because a GE announces the sets of its own group only.
      setsInGroup_ = 0;
      groupOpen_ = true;
    } else if (id == "ST") {
      if (inSet_) return Fail(OpenSet() + " never reached its SE");
      inSet_ = true;
      setId_ = s.ElementText(1);
      setControl_ = s.ElementText(2);
      // Sets are counted at their ST, so the comparison at GE relies on the test there that no set
      // is still open.
      ++setsInGroup_;
    } else if (id == "SE") {
      if (!inSet_) return Fail("an SE segment follows no ST segment");
      inSet_ = false;
      // Remembered so that End can say after which set the data broke off when no set is open.
      lastSet_ = "set ST*" + setId_ + "*" + setControl_;
    } else if (id == "GE") {
      if (inSet_) return Fail(OpenSet() + " never reached its SE before its GE segment");
      groupOpen_ = false;
      const std::string count = s.ElementText(1);
      // An empty count is not checked. The comparison is numeric, so leading zeros do not matter:
      // GE*3 after two ST segments is reported as announcing 3 sets but holding 2.
      if (!count.empty() && std::atol(count.c_str()) != setsInGroup_)
        Fail("a group announces " + count + " sets but holds " + std::to_string(setsInGroup_));
    } else if (id == "IEA") {
      if (inSet_) return Fail(OpenSet() + " never reached its SE before the IEA segment");
      interchangeOpen_ = false;
      const std::string count = s.ElementText(1);
      if (!count.empty() && std::atol(count.c_str()) != groups_)
        Fail("the interchange announces " + count + " groups but holds " + std::to_string(groups_));
    }
  }
  // Called once the segments have run out. The splitter's damage is tested first, then the
  // innermost open level, since an open set normally leaves its group and interchange open too and
  // names the place best.
  void End(bool splitterDamaged) {
    if (!problem_.empty()) return;
    if (splitterDamaged)
      Fail(inSet_ ? OpenSet() + " stops inside a segment, or holds a segment longer than the reader's window"
                  : "the data stops inside a segment, or holds a segment longer than the reader's window, after " +
                        (lastSet_.empty() ? std::string("the envelope") : lastSet_));
    else if (inSet_)
      Fail(OpenSet() + " never reached its SE");
    // Data that stops on a segment boundary is cut short too: the sets after the cut are missing.
    else if (groupOpen_)
      Fail("a group ends without its GE segment after " + (lastSet_.empty() ? std::string("its GS") : lastSet_));
    else if (interchangeOpen_)
      Fail("the interchange ends without its IEA segment");
  }
  const std::string& Problem() const { return problem_; }

 private:
  std::string OpenSet() const { return "set ST*" + setId_ + "*" + setControl_; }
  void Fail(const std::string& text) {
    if (problem_.empty()) problem_ = text;
  }
  // Empty as long as the envelope is sound; ReadHeader copies it into damage_.
  std::string problem_;
  std::string setId_, setControl_, lastSet_;
  bool inSet_ = false;
  bool groupOpen_ = false;
  bool interchangeOpen_ = false;
  int interchanges_ = 0;
  long groups_ = 0;
  long setsInGroup_ = 0;
};

}  // namespace

// Returns 0 both for parts out of range and for a time mktime cannot represent, so callers cannot
// tell the two apart.
int32_t DocumentLocalTime(int year, int month, int day, int hour, int minute, int second) {
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60)
    return 0;
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // With the flag at 0, mktime reads the clock time as standard time, even for a summer date in a
  // zone that observes daylight saving.
  tm.tm_isdst = 0;
  const std::time_t t = std::mktime(&tm);
  return t == static_cast<std::time_t>(-1) ? 0 : static_cast<int32_t>(t);
}

// FixedDigits("240315", 2, 2) gives 3. Signs and blanks are refused, unlike with atol, so a
// damaged date yields -1 instead of a plausible number.
long FixedDigits(const std::string& text, std::size_t from, std::size_t count) {
  // The start is compared with the size first, because the unsigned subtraction after it would
  // wrap round for a start past the end.
  if (from > text.size() || text.size() - from < count || count == 0) return -1;
  long value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// ---- the EDI family ----

bool CEfileEdiRdr::Attach(CRdr* source, int kind, bool ownsSource) {
  const bool ok = CEfileRdr::Attach(source, kind, ownsSource);
  edi_.SetSource(source);
  // A segment left pending from an earlier source must not be delivered as a record of this one.
  pending_ = false;
  return ok;
}

bool CEfileEdiRdr::IsStart(const CEdiSegment& segment) const { return Is(segment, StartId()); }

void CEfileEdiRdr::IsaSegment(const CEdiSegment& s) {
  header_.SetSenderId(Elem(s, 6));
  header_.SetReceiverId(Elem(s, 8));
  const std::string date = Elem(s, 9);
  const std::string time = Elem(s, 10);
  const long yymmdd = FixedDigits(date, 0, 6);
  const long hhmm = FixedDigits(time, 0, 4);
  // When the date or the time is not all digits, the document time stays as Clear left it.
  if (yymmdd >= 0 && hhmm >= 0) {
    const int yy = static_cast<int>(yymmdd / 10000);
    // Two-digit years: 99 means 1999 and the rest fall in 2000 to 2098. A date of 240315 with time
    // 1330 gives 15 March 2024, 13:30.
    const int year = yy == 99 ? 1999 : 2000 + yy;
    header_.SetDocumentTime(DocumentLocalTime(year, static_cast<int>(yymmdd / 100 % 100), static_cast<int>(yymmdd % 100),
                                              static_cast<int>(hhmm / 100), static_cast<int>(hhmm % 100), 0));
  }
  header_.Bytes()[TransmissionHeader::kTestInterchangeFlag] = Elem(s, 15) == "T" ? 1 : 0;
}

bool CEfileEdiRdr::ReadHeader(TransmissionHeader* out) {
  // The kind was not read from the segments, so it is saved and put back around the Clear.
  const uint32_t kind = header_.KindWord();
  header_.Clear();
  header_.SetKindWord(kind);
  // This walk moves the splitter to the end of the source; FindFirstRecord or FindTransactionSet
  // must position it again before records are read.
  pending_ = false;
  damage_.clear();
  // A source without a segment fails with damage_ empty; only a first segment the splitter calls
  // damaged sets a reason.
  if (!edi_.First(&segment_)) {
    if (edi_.Damaged()) damage_ = "the first segment is cut off or longer than the reader's window";
    if (out) *out = header_;
    return false;
  }
  // The envelope is checked while the header is read: a set must reach its SE, and every group and
  // interchange must hold as many sets and groups as its trailer announces. Anything less is a document
  // cut short, whose missing part may be what changes the outcome (a rejection's PBI segments).
  EnvelopeCheck check;
  do {
    if (Is(segment_, "ISA"))
      IsaSegment(segment_);
    else
      HeaderSegment(segment_);
    check.Segment(segment_);
  } while (edi_.Next(&segment_));
  check.End(edi_.Damaged());
  damage_ = check.Problem();
  if (out) *out = header_;
  // True means only that a first segment was found. A broken envelope is reported through damage_,
  // which has to be looked at separately.
  return true;
}

bool CEfileEdiRdr::ReadFirstUnit(char* buffer, int size, unsigned* length) {
  if (length) *length = 0;
  pending_ = false;
  // The splitter moves before the buffer is tested, and segment_ is overwritten; that is why
  // pending_ is cleared above.
  if (!edi_.First(&segment_) || !buffer || size <= 0) return false;
  unsigned written = 0;
  if (!segment_.Serialize(buffer, static_cast<std::size_t>(size), &written)) return false;
  // A segment that fills the buffer exactly gets no zero, so the length has to be used to bound
  // the text.
  if (written < static_cast<unsigned>(size)) buffer[written] = '\0';
  if (length) *length = written;
  return true;
}

bool CEfileEdiRdr::ReadNextUnit(char* buffer, int size, unsigned* length) {
  if (length) *length = 0;
  pending_ = false;
  // The segment is consumed even when it does not fit; the next call goes on with the one after
  // it.
  if (!edi_.Next(&segment_) || !buffer || size <= 0) return false;
  unsigned written = 0;
  if (!segment_.Serialize(buffer, static_cast<std::size_t>(size), &written)) return false;
  if (written < static_cast<unsigned>(size)) buffer[written] = '\0';
  if (length) *length = written;
  return true;
}

bool CEfileEdiRdr::FindFirstRecord() {
  pending_ = false;
  if (!edi_.First(&segment_)) return false;
  do {
    if (IsStart(segment_)) {
      // segment_ already holds the start segment, so ReadNextRecord must use it before it asks the
      // splitter for another.
      pending_ = true;
      return true;
    }
  } while (edi_.Next(&segment_));
  return false;
}

bool CEfileEdiRdr::FindTransactionSet(long controlNumber) {
  pending_ = false;
  if (!edi_.First(&segment_)) return false;
  do {
    // Compared as numbers, so a control number written 0007 is found by 7.
    if (Is(segment_, "ST") && std::atol(segment_.ElementText(2)) == controlNumber) {
      pending_ = true;
      return true;
    }
  } while (edi_.Next(&segment_));
  return false;
}

bool CEfileEdiRdr::ReadNextRecord(char* buffer, int size, unsigned* length, int* err) {
  if (err) *err = 0;
  if (length) *length = 0;
  // A pending segment is used as it stands; otherwise the walk continues after the previous
  // record's last segment.
  if (!pending_ && !edi_.Next(&segment_)) return false;
  pending_ = false;
  // Between two transaction sets lie only group segments (a group's REF and GE, the next group's GS):
  // the sets of every group are records. Readers whose records lie inside a set step over a group's
  // end and start only.
  const bool setRecords = std::strcmp(StartId(), "ST") == 0;
  // After a set's SE, a reader of sets skips everything up to the next ST, and running out of
  // segments ends the walk. For a 997, an AK9 after the last AK5 is neither a start nor a group
  // segment, so the walk ends there.
  while (!IsStart(segment_) && (setRecords || Is(segment_, "GE") || Is(segment_, "GS"))) {
    if (!edi_.Next(&segment_)) return false;
  }
  if (!IsStart(segment_)) return false;

  // Whole segments only: once one does not fit, the later ones are dropped too, so the record never
  // holds a set with a gap in it.
  std::size_t used = 0;
  // Without a usable buffer the record is still read to its end, which leaves the splitter in
  // place for the next one.
  bool full = buffer == nullptr || size <= 0;
  auto add = [&]() {
    if (full) return;
    unsigned written = 0;
    if (segment_.Serialize(buffer + used, static_cast<std::size_t>(size) - used, &written))
      used += written;
    else
      full = true;
  };
  add();
  const char* end = EndId();
  if (*end != '\0') {
    // The end segment is part of the record. If the source runs out before it, what was read is
    // still returned as a record.
    while (edi_.Next(&segment_)) {
      add();
      if (Is(segment_, end)) break;
    }
  }
  if (buffer && size > 0 && used < static_cast<std::size_t>(size)) buffer[used] = '\0';
  if (length) *length = static_cast<unsigned>(used);
  return true;
}

bool CEfileEdiRdr::ParseRecord(ReturnResult* out, const char* raw, unsigned rawLength, const TransmissionHeader* hdr) {
  if (!out || !raw) return false;
  CMemFileRdr memory;
  memory.Attach(raw, static_cast<int>(rawLength), nullptr);
  // A second splitter parses the copy, so the position of edi_ is untouched and reading can go on
  // with the next record. It uses the source's own delimiters; the defaults serve when edi_ has
  // none.
  CEdiRdr splitter(edi_.Separator() ? edi_.Separator() : '*', edi_.Terminator() ? edi_.Terminator() : '\r');
  splitter.SetSource(&memory);
  const TransmissionHeader* header = hdr ? hdr : &header_;
  // Clears what the previous record left in the reader, such as corporation_, before the first
  // segment is applied.
  BeginRecord();
  CEdiSegment segment;
  if (splitter.First(&segment)) {
    do RecordSegment(segment, out, header);
    while (splitter.Next(&segment));
  }
  // With no segment in the text RecordSegment never runs, and this alone decides the result: a 864
  // record then fails, the others succeed.
  return RecordComplete(out);
}

// ---- 813 and 151 ----

void CEdi813Rdr::HeaderSegment(const CEdiSegment& s) {
  if (Is(s, "GS")) {
    const std::string receiver = Elem(s, 3);
    // In an 813 the receiver of the group decides the family, whereas a 151 takes it from the
    // sender, the direction being reversed. The codes must match whole here.
    header_.SetReturnFamily(receiver == "PROVMRQ" ? 2 : receiver == "GCRCCETT2" ? 3 : receiver == "EFILE" ? 5 : 1);
    header_.SetReceiverCode(Elem(s, 2));
    header_.SetTransmissionNumber(static_cast<int32_t>(std::atol(s.ElementText(6))));
  } else if (Is(s, "BTI")) {
    header_.SetSecondaryId(Elem(s, 8));
  } else if (Is(s, "GE")) {
    header_.SetRecordCount(static_cast<int32_t>(std::atol(s.ElementText(1))));
  }
}

void CEdi151Rdr::HeaderSegment(const CEdiSegment& s) {
  if (Is(s, "GS")) {
    // Cut before it is compared, so the family is decided on the same 14 characters that are
    // stored.
    const std::string sender = Cut(Elem(s, 2), 14);
    header_.SetSenderCode(sender);
    if (sender == "PROVMRQ") {
      header_.SetReturnFamily(2);
    } else if (StartsWith(sender, "GCRCCETT2")) {
      header_.SetReturnFamily(3);
    } else {
      header_.SetReturnFamily(1);
      header_.SetTransmissionKind(1);
    }
    header_.SetReceiverCode(Elem(s, 3));
    header_.SetGroupControl(Cut(Elem(s, 6), 8));
  } else if (Is(s, "BTI")) {
    header_.SetSecondaryId(Elem(s, 8));
    header_.SetConfirmation(Cut(Elem(s, 12), 11));
  } else if (Is(s, "BTA")) {
    // Counts BTA segments, with codes other than AT taken as rejections: AT, AT and RE give 2
    // accepted and 1 rejected. The totals are right on a repeated read only because ReadHeader
    // clears the header first.
    if (Elem(s, 1) == "AT")
      header_.SetAcceptedCount(header_.AcceptedCount() + 1);
    else
      header_.SetRejectedCount(header_.RejectedCount() + 1);
  } else if (Is(s, "REF")) {
    if (Elem(s, 1) == "X7") header_.SetTransmissionNumber(static_cast<int32_t>(std::atol(s.ElementText(2))));
  } else if (Is(s, "GE")) {
    header_.SetRecordCount(static_cast<int32_t>(std::atol(s.ElementText(1))));
  }
}

void CEdi813Rdr::RecordSegment(const CEdiSegment& s, ReturnResult* out, const TransmissionHeader* hdr) {
  // Taken from the header passed in, which may be the caller's; it decides how the BTI reference
  // and the REF names are read.
  const int family = hdr->ReturnFamily();
  switch (SegmentId(s)) {
    case kSegBTI: {
      out->SetReturnType(Elem(s, 4) == "MRQ" ? 2 : 1);
      if (family == 1 || family == 2) {
        const std::string reference = Cut(Elem(s, 8), 15);
        out->SetReference(reference);
        // The client number starts at the sixth character: AB12300042 gives 42. A reference of
        // five characters or fewer gives 0.
        out->SetClientNumber(std::atoi(From(reference, 5).c_str()));
      }
      break;
    }
    case kSegTRN: {
      const std::string reference = Cut(Elem(s, 2), 29);
      out->SetReference(reference);
      // Here the number is in characters 22 to 28, at most seven digits after the cut. A TRN that
      // follows a BTI replaces both the reference and the client number.
      out->SetClientNumber(std::atoi(From(reference, 22).c_str()));
      break;
    }
    case kSegN1:
      if (Elem(s, 1) == "CQ") {
        out->SetName1(Cut(Elem(s, 2), 60));
        // From here on the record's IN2 segments are ignored, so a person's name cannot replace
        // the name just set.
        corporation_ = true;
      }
      break;
    case kSegIN2:
      if (corporation_) break;
      if (Elem(s, 1) == "05") out->SetName2(Cut(Elem(s, 2), 30));
      if (Elem(s, 1) == "02") out->SetName1(Cut(Elem(s, 2), 30));
      break;
    case kSegTFS:
      // Also closes the record to IN2 names: those after the first TFS are not taken.
      corporation_ = true;
      break;
    case kSegREF: {
      const std::string qualifier = Elem(s, 1);
      if (qualifier == "43") {
        out->SetSetNumber(static_cast<int32_t>(std::atol(s.ElementText(2))));
      } else if (qualifier == "X7") {
        // The reader's own header: the caller's copy stays as the caller made it.
        header_.SetTransmissionNumber(static_cast<int32_t>(std::atol(s.ElementText(2))));
      } else if (qualifier == "ZZ" && family == 1) {
        const std::string names = Elem(s, 3);
        // Two fixed columns of 30 characters: positions 0 to 29 are the first name field, 30 to 59
        // the second.
        out->SetName1(Cut(names, 30));
        out->SetName2(Cut(From(names, 30), 30));
      } else if (qualifier == "ZZ" && family == 2) {
        const std::string names = Elem(s, 3);
        // Split at the first blank, with the leading word going to the second field: "AAA BBB CCC"
        // gives name 2 "AAA" and name 1 "BBB CCC". Without a blank, name 1 is left alone.
        const std::size_t blank = names.find(' ');
        if (blank == std::string::npos) {
          out->SetName2(names);
        } else {
          out->SetName1(names.substr(blank + 1));
          out->SetName2(names.substr(0, blank));
        }
      }
      break;
    }
    case kSegST:
      out->SetSetNumber2(static_cast<int32_t>(std::atol(s.ElementText(2))));
      break;
    case kSegTIA:
      if (Elem(s, 1) == "484") out->SetAmount1(static_cast<int32_t>(std::atol(s.ElementText(2))));
      if (Elem(s, 1) == "485") out->SetAmount2(static_cast<int32_t>(std::atol(s.ElementText(2))));
      break;
    case kSegPBI: {
      std::string message;
      for (int i = 2; i <= 19; ++i) {
        const std::string element = Elem(s, i);
        if (element.empty()) continue;
        const std::string piece = element + " ";
        // The blank after an element counts towards the 264 characters. An element that does not
        // fit is left out, and the loop goes on because a shorter one may still fit.
        if (message.size() + piece.size() <= kMessageChars) message += piece;
      }
      out->AddError(Cut(Elem(s, 1), 12), message);  // ignored past 20 entries
      break;
    }
    default:
      break;
  }
}

// ---- 864 ----

void CEdi864Rdr::HeaderSegment(const CEdiSegment& s) {
  if (Is(s, "MIT")) {
    header_.SetAreaText(361, 60, Elem(s, 2));
  } else if (Is(s, "N1") && Elem(s, 1) == "9U") {
    header_.SetAreaText(186, 60, Elem(s, 2));
  }
}

void CEdi864Rdr::RecordSegment(const CEdiSegment& s, ReturnResult* out, const TransmissionHeader*) {
  if (!Is(s, "MSG")) return;
  // RecordComplete returns this flag, so a record without an MSG segment makes ParseRecord fail.
  isMessage_ = true;
  out->SetErrorMessage(0, Cut(Elem(s, 1), 89));
}

// ---- 997 ----

void CEdi997Rdr::HeaderSegment(const CEdiSegment& s) {
  switch (SegmentId(s)) {
    case kSegGS: {
      // The sender's code, like a 151's, may carry characters after the authority's prefix.
      const std::string sender = Elem(s, 2);
      header_.SetReturnFamily(sender == "PROVMRQ" ? 2 : StartsWith(sender, "GCRCCETT2") ? 3 : 1);
      break;
    }
    case kSegAK1:
      // AK1 repeats the control number of the group being acknowledged, the same GS element 6 that
      // the 813 reader keeps as its transmission number.
      header_.SetTransmissionNumber(static_cast<int32_t>(std::atol(s.ElementText(2))));
      break;
    case kSegAK2:
      // The flag is only ever raised here, so one AK2 that names a 151 is enough for the whole
      // document.
      if (Elem(s, 1) == "151") header_.Bytes()[TransmissionHeader::kFromArchiveFlag] = 1;
      break;
    case kSegAK9:
      header_.SetRecordCount(static_cast<int32_t>(std::atol(s.ElementText(2))));
      break;
    case kSegTA1:
      header_.SetStatusText(Cut(Elem(s, 5), 3));
      break;
    default:
      break;
  }
}

void CEdi997Rdr::RecordSegment(const CEdiSegment& s, ReturnResult* out, const TransmissionHeader*) {
  const int id = SegmentId(s);
  if (id == kSegAK2) {
    // AK2 element 2 is the control number of the acknowledged set, which ties this record to that
    // set.
    out->SetSetNumber(static_cast<int32_t>(std::atol(s.ElementText(2))));
  } else if (id == kSegAK3 || id == kSegAK4) {
    char text[CEdiSegment::kStoreSize + 32];
    unsigned written = 0;
    // All AK3 and AK4 segments of the group gather in message entry 0, separated by blanks.
    if (s.Serialize(text, sizeof text, &written)) AppendToFirstMessage(out, std::string(text, written) + " ");
    // Counted even when the text found no room in the entry, so the count can exceed what the
    // message shows; it stops at kMaxErrors.
    if (out->ErrorCount() < ReturnResult::kMaxErrors) out->SetErrorCountField(out->ErrorCount() + 1);
  }
}

// ---- transmission summary ----

bool CTsr813Rdr::ReadNextUnit(char* buffer, int size, unsigned* length) {
  if (length) *length = 0;
  if (!source_ || !buffer || size <= 0) return false;
  std::size_t used = 0;
  for (;;) {
    char c = 0;
    int got = 0;
    int err = 0;
    // Reading one byte at a time leaves the source just after the line feed, where the next call
    // begins. A read error is treated as the end of the text.
    const bool more = source_->Read(&c, 1, &got, &err) && got == 1 && err == 0;
    const bool endOfText = !more || c == '\0' || c == 26;
    if (endOfText || c == '\n') {
      if (used > 0 && buffer[used - 1] == '\r') --used;
      // Tested before the end of the text, so a last line without a line feed is still delivered.
      if (used > 0) break;
      if (endOfText) return false;
      continue;  // an empty line
    }
    // One byte is kept back for the closing zero; characters beyond that are read and dropped.
    if (used + 1 < static_cast<std::size_t>(size)) buffer[used++] = c;
  }
  buffer[used] = '\0';
  if (length) *length = static_cast<unsigned>(used);
  return true;
}

bool CTsr813Rdr::ReadHeader(TransmissionHeader* out) {
  const uint32_t kind = header_.KindWord();
  header_.Clear();
  header_.SetKindWord(kind);
  // Set before the line is read, so the header returned on failure carries it too.
  header_.Bytes()[TransmissionHeader::kFromArchiveFlag] = 1;
  char buffer[1000];
  unsigned length = 0;
  if (!ReadFirstUnit(buffer, sizeof buffer, &length)) {
    if (out) *out = header_;
    return false;
  }
  const std::string line(buffer, length);
  header_.SetTransmissionNumber(static_cast<int32_t>(std::atol(Cut(From(line, 0), 10).c_str())));
  // The date is in columns 24 to 29 and the time in 31 to 36, counted from 0: 240315 and 143005
  // give 15 March 2024, 14:30:05.
  const long date = FixedDigits(line, 24, 6);
  const long time = FixedDigits(line, 31, 6);
  if (date >= 0 && time >= 0) {
    const int yy = static_cast<int>(date / 10000);
    header_.SetDocumentTime(DocumentLocalTime(yy == 99 ? 1999 : 2000 + yy, static_cast<int>(date / 100 % 100),
                                              static_cast<int>(date % 100), static_cast<int>(time / 10000),
                                              static_cast<int>(time / 100 % 100), static_cast<int>(time % 100)));
  }
  const std::string sender = Cut(From(line, 41), 15);
  header_.SetSenderId(sender);
  int family = 2;
  // One sender code serves two federal families, so the running program decides between them.
  if (StartsWith(sender, "CCRAADRC")) family = Context().programKind == kCorporations ? 3 : 1;
  header_.SetReturnFamily(family);
  // The federal families (1, and 3 for corporations) answer the federal EDI sender.
  header_.SetReceiverId(family == 2 ? Context().provincialSetup.senderId : Context().federalSetup.senderId);
  header_.SetRecordCount(static_cast<int32_t>(std::atol(Cut(From(line, 83), 10).c_str())));

  const bool accepted = line.find(kAccepted) != std::string::npos;
  // The length test comes first because substr throws when the start lies past the end; over 140
  // characters, all eight are there.
  if (accepted && line.size() > 140) header_.SetConfirmation(line.substr(131, 8));
  // A line with the French acceptance text gets neither a confirmation nor a status; lines with
  // neither text are treated as refusals.
  if (!accepted && line.find(kAcceptedFrench) == std::string::npos) {
    std::string message;
    if (family == 2) {
      header_.SetStatusText("Que");
      message = From(line, 97);
    } else {
      header_.SetStatusText(Cut(From(line, 97), 9));
      message = From(line, 100);
    }
    // pop_back on an empty string is undefined, and a short line leaves the message empty.
    if (!message.empty()) message.pop_back();  // the line's last character
    header_.SetStatusMessage(Cut(message, 174));
  }
  if (out) *out = header_;
  return true;
}

bool CTsr813Rdr::FindFirstRecord() {
  delivered_ = false;
  // Numbering restarts with each walk; without this a second walk would continue from the first
  // one's numbers.
  counter_ = 1;
  return true;
}

bool CTsr813Rdr::ReadNextRecord(char* buffer, int size, unsigned* length, int* err) {
  if (err) *err = 0;
  if (length) *length = 0;
  // The record is delivered as empty text of length 0; what the line says is in the header.
  if (buffer && size > 0) buffer[0] = '\0';
  if (delivered_) return false;
  delivered_ = true;
  return true;
}

bool CTsr813Rdr::ParseRecord(ReturnResult* out, const char*, unsigned, const TransmissionHeader*) {
  if (!out) return false;
  // The raw text is ignored and the set number is simply the next count, so each call, even for
  // the same record, yields a new number.
  out->SetSetNumber(counter_++);
  return true;
}

}  // namespace kx

#include "acks/edi_splitter.h"

#include <cstring>

#include "acks/readers.h"

namespace kx {
namespace {

constexpr const char* kSegmentNames[kSegCount] = {"AK1", "AK2", "AK3", "AK4", "AK5", "AK9", "BTA", "BTI",
                                                  "DTM", "FGS", "GE",  "GS",  "IEA", "IN2", "ISA", "MIT",
                                                  "N1",  "N2",  "N3",  "N4",  "PBI", "PER", "REF", "SE",
                                                  "ST",  "TA1", "TFS", "TIA", "TRN"};

// Refill when fewer than this many bytes are left unread.
constexpr int kRefillBelow = 300;
// The ISA segment is fixed-width: its terminator is its 106th character.
constexpr int kIsaTerminatorOffset = 105;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// What some systems leave after the last segment: blanks, line ends, zero bytes, character 26.
bool OnlyPadding(const char* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\t' && !IsLineEnd(p[i]) && p[i] != '\0' && p[i] != 26) return false;
  return true;
}

}  // namespace

const char* EdiSegmentName(int position) {
  return (position >= 0 && position < kSegCount) ? kSegmentNames[position] : nullptr;
}

int LookupEdiSegment(const char* identifier) {
  if (!identifier) return kSegUnknown;
  for (int i = 0; i < kSegCount; ++i) {
    const int c = std::strcmp(kSegmentNames[i], identifier);
    if (c == 0) return i;
    if (c > 0) break;  // the table is sorted: no later entry can match
  }
  return kSegUnknown;
}

// ---- CEdiSegment ----------------------------------------------------------------------------------

void CEdiSegment::Clear() {
  std::memset(store_, 0, sizeof store_);
  for (auto& e : elements_) e = store_;  // store_[0] is the shared empty string
  used_ = 1;
  building_ = -1;
}

void CEdiSegment::StartElement(int i) {
  building_ = -1;
  if (i < 0 || i >= kMaxElements || used_ >= kStoreSize) return;
  building_ = i;
  elements_[i] = store_ + used_;
}

void CEdiSegment::Append(const char* text, std::size_t n) {
  // One byte of the store is kept for the element's terminating zero; what does not fit is dropped.
  if (building_ < 0 || used_ + 1 >= kStoreSize) return;
  if (n > kStoreSize - 1 - used_) n = kStoreSize - 1 - used_;
  std::memcpy(store_ + used_, text, n);
  used_ += n;
}

void CEdiSegment::EndElement() {
  if (building_ < 0) return;
  if (used_ < kStoreSize) store_[used_++] = '\0';
  building_ = -1;
}

bool CEdiSegment::Element(int i, char* buffer, std::size_t size) const {
  if (i < 0 || i >= kMaxElements || !buffer || size == 0) return false;
  const char* text = elements_[i];
  std::size_t n = std::strlen(text);
  if (n > size - 1) n = size - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return true;
}

bool CEdiSegment::SetElement(int i, const char* text) {
  if (i < 0 || i >= kMaxElements) return false;
  const std::size_t n = text ? std::strlen(text) : 0;
  if (used_ + n + 1 > kStoreSize) return false;
  elements_[i] = store_ + used_;
  if (n) std::memcpy(store_ + used_, text, n);
  store_[used_ + n] = '\0';
  used_ += n + 1;
  return true;
}

bool CEdiSegment::Serialize(char* buffer, std::size_t size, unsigned* written) const {
  if (written) *written = 0;
  if (!buffer) return false;
  int last = -1;
  for (int i = 0; i < kMaxElements; ++i)
    if (elements_[i][0] != '\0') last = i;
  std::size_t pos = 0;
  for (int i = 0; i <= last; ++i) {
    const std::size_t n = std::strlen(elements_[i]) + (i > 0 ? 1 : 0);
    if (pos + n + 1 > size) return false;  // keep room for the terminator
    if (i > 0) buffer[pos++] = separator_;
    std::memcpy(buffer + pos, elements_[i], n - (i > 0 ? 1 : 0));
    pos += n - (i > 0 ? 1 : 0);
  }
  if (pos + 1 > size) return false;
  buffer[pos++] = terminator_;
  if (pos < size) buffer[pos] = '\0';
  if (written) *written = static_cast<unsigned>(pos);
  return true;
}

// ---- CEdiRdr --------------------------------------------------------------------------------------

const char* CEdiRdr::Name() const { return source_ ? source_->Name() : ""; }

void CEdiRdr::Fill() {
  if (ended_ || !source_) return;
  if (offset_ > 0) {
    std::memmove(buffer_, buffer_ + offset_, static_cast<std::size_t>(held_ - offset_));
    held_ -= offset_;
    base_ += offset_;
    offset_ = 0;
  }
  while (held_ < capacity_) {
    int got = 0;
    int err = 0;
    if (!source_->Read(buffer_ + held_, capacity_ - held_, &got, &err) || got <= 0) {
      ended_ = true;
      break;
    }
    held_ += got;
  }
}

bool CEdiRdr::First(CEdiSegment* segment) {
  held_ = 0;
  offset_ = 0;
  ended_ = false;
  sawIsa_ = false;
  damaged_ = false;
  base_ = 0;
  segmentOffset_ = 0;
  if (!source_ || !source_->Rewind()) return false;
  Fill();
  return Next(segment);
}

bool CEdiRdr::Next(CEdiSegment* segment) {
  if (!segment) return false;
  if (held_ - offset_ < kRefillBelow) Fill();
  // Line ends between segments are not part of any segment, whatever the terminator is.
  while (offset_ < held_ && IsLineEnd(buffer_[offset_])) {
    ++offset_;
    if (held_ - offset_ < kRefillBelow) Fill();
  }
  if (held_ - offset_ < 4) {
    // A few bytes left over that are not a segment: the data stopped inside one.
    damaged_ = !OnlyPadding(buffer_ + offset_, held_ - offset_);
    return false;
  }

  // A segment that runs past what is held is read whole when the window can take it: the rest of the
  // source is moved up behind it before the search.
  if (!ended_ && offset_ > 0 &&
      !std::memchr(buffer_ + offset_, terminator_ ? terminator_ : '\r', static_cast<std::size_t>(held_ - offset_)))
    Fill();
  const char* p = buffer_ + offset_;
  if (std::memcmp(p, "ISA", 3) == 0 && held_ - offset_ > kIsaTerminatorOffset) {
    separator_ = p[3];
    terminator_ = p[kIsaTerminatorOffset];
    sawIsa_ = true;
  } else if (!sawIsa_ && separator_ == 0) {
    separator_ = '*';
    terminator_ = '\r';
  }

  // Find the terminator first: a segment without one in the window is not returned.
  const void* end = std::memchr(p, terminator_, static_cast<std::size_t>(held_ - offset_));
  if (!end) {
    damaged_ = !ended_ || !OnlyPadding(p, held_ - offset_);
    return false;
  }
  segmentOffset_ = base_ + offset_;
  const int length = static_cast<int>(static_cast<const char*>(end) - p);

  segment->Clear();
  segment->SetDelimiters(separator_, terminator_);
  int element = 0;
  segment->StartElement(element);
  const char* const stop = p + length;
  for (const char* from = p;;) {
    const void* found = std::memchr(from, separator_, static_cast<std::size_t>(stop - from));
    const char* to = found ? static_cast<const char*>(found) : stop;
    segment->Append(from, static_cast<std::size_t>(to - from));
    if (to == stop) break;
    segment->EndElement();
    segment->StartElement(++element);
    from = to + 1;
  }
  segment->EndElement();
  offset_ += length + 1;
  return true;
}

}  // namespace kx

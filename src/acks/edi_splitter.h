// The X12 segment splitter: reads an interchange from any byte source, one segment at a time, through a
// window of 1,500 bytes. The element separator and segment terminator come from the ISA segment (its 4th
// and 106th characters); before any ISA, unless given, they are '*' and carriage return. Segments may be
// separated by CR LF, LF or nothing.
#pragma once

#include <cstddef>

namespace kx {

class CRdr;

// One segment: up to 20 elements (element 0 is the segment identifier) held in a 300-byte store.
class CEdiSegment {
 public:
  static constexpr int kMaxElements = 20;
  static constexpr std::size_t kStoreSize = 300;

  CEdiSegment() { Clear(); }
  // Every element becomes the empty string.
  void Clear();

  // Copies element `i` (at most size-1 characters and a zero) into `buffer`. False for i outside 0..19,
  // a null buffer or a zero size.
  bool Element(int i, char* buffer, std::size_t size) const;
  const char* ElementText(int i) const { return (i >= 0 && i < kMaxElements) ? elements_[i] : ""; }
  // The segment as text: its elements up to the last non-empty one, joined by the separator (an empty
  // element is just its separator), then the terminator. False, with nothing written beyond what fits,
  // when the text and terminator do not fit in `size`.
  bool Serialize(char* buffer, std::size_t size, unsigned* written) const;
  // The writer's side (the interchange envelope): sets element `i`; false when it does not fit.
  bool SetElement(int i, const char* text);

  char Separator() const { return separator_; }
  char Terminator() const { return terminator_; }
  void SetDelimiters(char separator, char terminator) {
    separator_ = separator;
    terminator_ = terminator;
  }

 private:
  friend class CEdiRdr;
  void StartElement(int i);
  void Append(const char* text, std::size_t n);
  void EndElement();
  int building_ = -1;
  char store_[kStoreSize];
  const char* elements_[kMaxElements];
  std::size_t used_ = 0;
  char separator_ = 0;
  char terminator_ = 0;
};

class CEdiRdr {
 public:
  static constexpr int kCapacity = 1500;

  // Separator and terminator unset: taken from the ISA, or '*' and CR before one.
  CEdiRdr() = default;
  CEdiRdr(char separator, char terminator) : separator_(separator), terminator_(terminator) {}
  virtual ~CEdiRdr() = default;
  CEdiRdr(const CEdiRdr&) = delete;
  CEdiRdr& operator=(const CEdiRdr&) = delete;

  // The source stays the caller's.
  virtual void SetSource(CRdr* source) { source_ = source; }
  // Rewinds the source and splits the first segment. False when there is none.
  virtual bool First(CEdiSegment* segment);
  // Splits the next segment. False at the end, or when what is left holds no terminator within the
  // window. Elements beyond the 20th, and characters beyond the 300-byte store, are dropped (the
  // segment still ends at its terminator).
  virtual bool Next(CEdiSegment* segment);
  virtual const char* Name() const;

  char Separator() const { return separator_; }
  char Terminator() const { return terminator_; }

  // Whether the last First/Next stopped on bytes that are not a whole segment: data that ends inside a
  // segment, or a segment longer than the window. Such an interchange is damaged, not finished.
  bool Damaged() const { return damaged_; }
  // The source position of the segment last returned (bytes from the source's start).
  long long SegmentOffset() const { return segmentOffset_; }

 private:
  void Fill();
  char separator_ = 0;
  char terminator_ = 0;
  char buffer_[kCapacity] = {};
  int capacity_ = kCapacity;
  int held_ = 0;
  int offset_ = 0;
  CRdr* source_ = nullptr;
  bool sawIsa_ = false;
  bool ended_ = false;
  bool damaged_ = false;
  long long base_ = 0;  // source position of buffer_[0]
  long long segmentOffset_ = 0;
};

// The segment identifiers readers look up, sorted: AK1 AK2 AK3 AK4 AK5 AK9 BTA BTI DTM FGS GE GS IEA
// IN2 ISA MIT N1 N2 N3 N4 PBI PER REF SE ST TA1 TFS TIA TRN (positions 0 to 28).
enum EdiSegmentId : int {
  kSegAK1, kSegAK2, kSegAK3, kSegAK4, kSegAK5, kSegAK9, kSegBTA, kSegBTI, kSegDTM, kSegFGS, kSegGE,
  kSegGS, kSegIEA, kSegIN2, kSegISA, kSegMIT, kSegN1, kSegN2, kSegN3, kSegN4, kSegPBI, kSegPER,
  kSegREF, kSegSE, kSegST, kSegTA1, kSegTFS, kSegTIA, kSegTRN, kSegCount
};
inline constexpr int kSegUnknown = -1;

// The identifier at a position (nullptr outside 0..28).
const char* EdiSegmentName(int position);
// The position of `identifier` in the table, or kSegUnknown.
int LookupEdiSegment(const char* identifier);
// The position of a segment's identifier (element 0).
inline int SegmentId(const CEdiSegment& segment) { return LookupEdiSegment(segment.ElementText(0)); }

}  // namespace kx

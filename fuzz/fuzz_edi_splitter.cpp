// The X12 splitter on any bytes: the segments it returns, their elements, and their text written back.
// A segment written back and split again gives the same elements, and no walk returns more segments
// than the input has bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "acks/edi_splitter.h"
#include "acks/readers.h"

namespace {

bool SameElements(const kx::CEdiSegment& a, const kx::CEdiSegment& b) {
  for (int i = 0; i < kx::CEdiSegment::kMaxElements; ++i)
    if (std::strcmp(a.ElementText(i), b.ElementText(i)) != 0) return false;
  return true;
}

void CheckSegment(const kx::CEdiSegment& segment, bool roundTrip) {
  std::size_t stored = 0;
  for (int i = 0; i < kx::CEdiSegment::kMaxElements; ++i) stored += std::strlen(segment.ElementText(i));
  if (stored >= kx::CEdiSegment::kStoreSize) std::abort();
  if (segment.ElementText(-1)[0] != '\0' || segment.ElementText(kx::CEdiSegment::kMaxElements)[0] != '\0') std::abort();

  const int id = kx::SegmentId(segment);
  if (id != kx::kSegUnknown && std::strcmp(kx::EdiSegmentName(id), segment.ElementText(0)) != 0) std::abort();

  // A bounded copy is a prefix of the element, zero-terminated within the buffer.
  for (const std::size_t size : {std::size_t{1}, std::size_t{4}, std::size_t{301}}) {
    char buffer[301];
    if (!segment.Element(1, buffer, size)) std::abort();
    const std::size_t n = std::strlen(buffer);
    if (n > size - 1 || std::strncmp(buffer, segment.ElementText(1), n) != 0) std::abort();
  }

  char text[400];
  unsigned written = 0;
  if (segment.Serialize(text, 8, &written) && written > 8) std::abort();
  if (!segment.Serialize(text, sizeof text, &written)) std::abort();  // 300 stored bytes always fit
  if (written == 0 || written > sizeof text || text[written - 1] != segment.Terminator()) std::abort();

  // Split again with the same delimiters. Not for an ISA (it would set them from its own text), a
  // text too short to be a segment or one whose first byte the splitter skips as a line end.
  if (!roundTrip || written < 4 || text[0] == '\r' || text[0] == '\n' || std::memcmp(text, "ISA", 3) == 0) return;
  kx::CMemFileRdr again;
  again.Attach(text, static_cast<int>(written), nullptr);
  kx::CEdiRdr splitter(segment.Separator(), segment.Terminator());
  splitter.SetSource(&again);
  kx::CEdiSegment back;
  if (!splitter.First(&back) || !SameElements(segment, back)) std::abort();
}

void Walk(kx::CEdiRdr& splitter, kx::CRdr* source, std::size_t inputSize, bool roundTrip) {
  splitter.SetSource(source);
  kx::CEdiSegment segment;
  std::size_t count = 0;
  for (bool ok = splitter.First(&segment); ok; ok = splitter.Next(&segment)) {
    CheckSegment(segment, roundTrip);
    if (++count > inputSize) std::abort();
  }
  if (splitter.Next(&segment) && ++count > inputSize) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // A zero byte ends an element's text early while its bytes still fill the store, so its segments
  // cannot be compared with their text written back.
  const bool roundTrip = bytes.find('\0') == std::string::npos;

  kx::CMemFileRdr source;
  source.Attach(bytes.data(), static_cast<int>(bytes.size()), "fuzz.edi");
  kx::CEdiRdr plain;
  Walk(plain, &source, size, roundTrip);

  // Delimiters given by the caller (the readers' own re-splitting): the first two bytes.
  if (size >= 2) {
    kx::CMemFileRdr rest;
    rest.Attach(bytes.data() + 2, static_cast<int>(size - 2), nullptr);
    kx::CEdiRdr given(bytes[0], bytes[1]);
    Walk(given, &rest, size - 2, roundTrip);
  }
  return 0;
}

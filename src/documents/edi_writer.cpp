/*
 * Turns lists of element texts into X12 segments and writes them to an open file, using two
 * separator characters shared by the whole module. EdiSegmentText joins the elements, and both
 * writers, WriteEdiSegment and the file's own WriteSegment, go through it before adding the
 * terminator. The T2 envelope is made in two calls around the transaction set: start writes ISA
 * and GS, end writes GE and IEA. Both calls need the same EdiEnvelope, and the characters must be
 * set before the first one, because each segment reads them at the moment it is written.
 */
#include "documents/edi_writer.h"

#include <cstdarg>
#include <ctime>
#include <vector>

#include "acks/edi_splitter.h"

namespace kx {
namespace {

char gElementSeparator = kDefaultElementSeparator;
char gSegmentTerminator = kDefaultSegmentTerminator;

// The sender code of the T2 NETFILE interchange, as the ISA carries it.
constexpr const char* kT2SenderCode = "T2NETFILE";
// ISA elements have fixed widths in X12, so the nine characters of the sender code are followed by
// six blanks.
constexpr std::size_t kIsaIdentifierWidth = 15;

// Pads on the right only; a text already longer than the width is returned uncut.
std::string PadTo(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Needs at least one element, since elements[0] is read unchecked. The pointers gathered here
// point into `elements`, which outlives the call that uses them.
bool WriteSegment(std::FILE* file, int position, std::vector<std::string> elements) {
  std::vector<const char*> further;
  for (std::size_t i = 1; i < elements.size(); ++i) further.push_back(elements[i].c_str());
  const std::string text = EdiSegmentText(position, elements[0].c_str(), further.data(), static_cast<int>(further.size()));
  if (text.empty()) return false;
  return std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fputc(gSegmentTerminator, file) != EOF;
}

}  // namespace

char EdiElementSeparator() { return gElementSeparator; }
char EdiSegmentTerminator() { return gSegmentTerminator; }

// The destructor goes back to the defaults, not to the values found here, so a scope nested in
// another would leave the outer one with the defaults.
ScopedEdiCharacters::ScopedEdiCharacters(char elementSeparator, char segmentTerminator) {
  gElementSeparator = elementSeparator;
  gSegmentTerminator = segmentTerminator;
}

ScopedEdiCharacters::~ScopedEdiCharacters() {
  gElementSeparator = kDefaultElementSeparator;
  gSegmentTerminator = kDefaultSegmentTerminator;
}

std::string EdiSegmentText(int position, const char* first, const char* const* further, int furtherCount) {
  const char* name = EdiSegmentName(position);
  if (!name) return std::string();
  std::string text = name;
  text += gElementSeparator;
  if (first) text += first;
  // Empty elements in the middle keep their separators while those at the end are dropped: after
  // the identifier, "1", "", "X" gives *1**X, but "1", "", "" gives just *1.
  for (int i = 0; i < furtherCount && i < kMaxFurtherElements; ++i) {
    text += gElementSeparator;
    if (further[i]) text += further[i];
  }
  // Trailing empty elements are not written: a segment never ends in a separator.
  while (!text.empty() && text.back() == gElementSeparator) text.pop_back();
  return text;
}

int WriteEdiSegment(int position, std::FILE* file, const char* first, ...) {
  // Checked before anything is written, so an unknown position cannot leave a lone terminator in
  // the file.
  if (!file || !EdiSegmentName(position)) return -1;
  std::vector<const char*> further;
  va_list args;
  va_start(args, first);
  // Only as many texts as are written are read: the rest of a longer list is never touched.
  for (int i = 0; i < kMaxFurtherElements; ++i) {
    // The list must end in a null char pointer unless it holds sixteen texts or more; nothing else
    // tells va_arg where to stop.
    const char* text = va_arg(args, const char*);
    if (!text) break;
    further.push_back(text);
  }
  va_end(args);
  const std::string text = EdiSegmentText(position, first, further.data(), static_cast<int>(further.size()));
  std::fwrite(text.data(), 1, text.size(), file);
  std::fputc(gSegmentTerminator, file);
  return 0;
}

EdiEnvelope EnvelopeAt(std::time_t when, const std::string& controlNumber) {
  std::tm local{};
  localtime_r(&when, &local);
  char date[32];
  char time[32];
  // tm_year counts from 1900 and tm_mon from 0, so March 2025 arrives as 125 and 2 and is written
  // as 202503.
  std::snprintf(date, sizeof date, "20%02d%02d%02d", local.tm_year % 100, local.tm_mon + 1, local.tm_mday);
  std::snprintf(time, sizeof time, "%02d%02d", local.tm_hour, local.tm_min);
  return EdiEnvelope{date, time, controlNumber};
}

bool WriteT2EnvelopeStart(std::FILE* file, const EfileSetupBlock& setup, const EdiEnvelope& envelope) {
  const std::string blanks(10, ' ');
  // The ISA takes a six-digit date, so 20250314 becomes 250314; the GS below keeps all eight
  // digits.
  const std::string shortDate = envelope.date.size() > 2 ? envelope.date.substr(2) : envelope.date;
  // Sixteen elements: the first plus fifteen further ones, within the limit of EdiSegmentText. The
  // last is the component separator, which differs from the element separator and so survives the
  // trimming of trailing separators.
  const bool isa = WriteSegment(
      file, kSegISA,
      {"00", blanks, "00", blanks, setup.senderQualifier, PadTo(kT2SenderCode, kIsaIdentifierWidth),
       setup.receiverQualifier, PadTo(setup.receiverId, kIsaIdentifierWidth), shortDate, envelope.time, "U", "00401",
       envelope.controlNumber, "0", "P", std::string(1, kT2ComponentSeparator)});
  return isa && WriteSegment(file, kSegGS,
                             {"TF", kT2SenderCode, "GCRCT2NETFILE", envelope.date, envelope.time,
                              envelope.controlNumber, "X", setup.ediVersion});
}

bool WriteT2EnvelopeEnd(std::FILE* file, const EdiEnvelope& envelope) {
  // The counts are fixed at one transaction set in the group and one group in the interchange, so
  // exactly one set may be written between start and end.
  return WriteSegment(file, kSegGE, {"1", envelope.controlNumber}) &&
         WriteSegment(file, kSegIEA, {"1", envelope.controlNumber});
}

}  // namespace kx

// The X12 segment writer of the outgoing interchange files, the two module-wide characters that shape
// every segment it writes, and the envelope (ISA, GS ... GE, IEA) written around a return's
// transaction set.
//
// The characters start as "*" (element separator) and a carriage return alone (segment terminator).
// A file that needs others (the T2 NETFILE file: byte 1D and a line feed) changes them for that file
// only, through ScopedEdiCharacters, which puts the defaults back however the writing ends.
// Everything runs on the batch thread; the characters are not guarded.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

#include "frame/module_context.h"

namespace kx {

inline constexpr char kDefaultElementSeparator = '*';
inline constexpr char kDefaultSegmentTerminator = '\r';
// The T2 NETFILE file's characters, and the component separator its ISA carries.
inline constexpr char kT2ElementSeparator = '\x1d';
inline constexpr char kT2SegmentTerminator = '\n';
inline constexpr char kT2ComponentSeparator = '\x1f';

// At most this many element texts after the first are written; the rest of a longer list is ignored.
inline constexpr int kMaxFurtherElements = 16;

char EdiElementSeparator();
char EdiSegmentTerminator();

// Sets the two characters for its lifetime and restores the defaults when it ends.
class ScopedEdiCharacters {
 public:
  ScopedEdiCharacters(char elementSeparator, char segmentTerminator);
  ~ScopedEdiCharacters();
  ScopedEdiCharacters(const ScopedEdiCharacters&) = delete;
  ScopedEdiCharacters& operator=(const ScopedEdiCharacters&) = delete;
};

// The segment text without its terminator: the identifier at `position` (0 to 28 of the shared
// identifier table), each element preceded by the separator, trailing separators removed. An unknown
// position gives an empty text.
std::string EdiSegmentText(int position, const char* first, const char* const* further, int furtherCount);

// Writes one segment to `file` (opened for binary writing): the identifier, the first element (always
// written; null counts as empty), then further element texts up to a null pointer or 16 of them,
// then one terminator byte. Returns 0; nothing is written for an unknown position or a null file
// (the result is then -1).
int WriteEdiSegment(int position, std::FILE* file, const char* first, ...);

// What the envelope of one interchange carries, apart from the setup block's identity values.
struct EdiEnvelope {
  std::string date;           // eight digits CCYYMMDD; the ISA takes the last six
  std::string time;           // four digits HHMM
  std::string controlNumber;  // nine characters, the same in all four segments
};

// The envelope's date and time of the local time `when` (CCYYMMDD with "20" as the century, HHMM).
EdiEnvelope EnvelopeAt(std::time_t when, const std::string& controlNumber);

// The ISA and GS segments of the T2 NETFILE interchange, with the identity values of `setup`
// (qualifiers, receiver identifier padded to 15 blanks, EDI version). The caller has set the T2
// characters. False when a write fails.
bool WriteT2EnvelopeStart(std::FILE* file, const EfileSetupBlock& setup, const EdiEnvelope& envelope);
// The GE and IEA segments closing it. False when a write fails.
bool WriteT2EnvelopeEnd(std::FILE* file, const EdiEnvelope& envelope);

}  // namespace kx

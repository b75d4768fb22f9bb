// The one conversion an authority's texts pass through on their way into the client's records and
// the log: the authorities answer in UTF-8, the host keeps Windows-1252.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class CBatchProgressDlg;

namespace kx {

// How a text that Windows-1252 cannot hold is taken. Strict: the conversion throws
// Utf8ConversionError ("AAAAAH!"), which ends the reading of the answer in the caller's failure
// handling (the services whose answers have always been read so). Replace: the character becomes
// '?' and the log says so; the rest of the answer is read and recorded.
enum class AnswerTextRule { Strict, Replace };

// An authority's text, received as UTF-8, in the host's Windows-1252. Under Replace every character
// (and every byte that is not UTF-8) that the code page lacks becomes '?', and one line posted to
// `window` (none: not posted) shows the text as it will be stored. Under Strict a character the code
// page lacks throws Utf8ConversionError.
std::string AnswerText(CBatchProgressDlg* window, std::string_view utf8,
                       AnswerTextRule rule = AnswerTextRule::Replace);
// The same under Replace for a reader that posts later: the line to post, when a character was
// replaced, goes to *notice (cleared otherwise).
std::string AnswerText(std::string_view utf8, std::string* notice);

// A well-formed UTF-8 decoding of `text` into Windows-1252 in which a character the code page lacks
// becomes '?', and a byte that starts no well-formed character stays as it is (`keepStrayBytes`: a
// file written in the 8-bit code page itself arrives that way) or becomes '?'.
std::string Utf8ToWindows1252Replacing(std::string_view text, bool keepStrayBytes);

// The pieces of that decoding.
// One well-formed UTF-8 character at byte `at` of `text`: true with its code point in *code and its
// byte count in *length; false, with *length 1, when the byte there starts none (a stray or
// overlong byte, a surrogate, a sequence cut short by the end of the text).
bool ReadUtf8Character(std::string_view text, std::size_t at, char32_t* code, std::size_t* length);
// The Windows-1252 byte that holds `code`, or none.
std::optional<char> Windows1252Byte(char32_t code);

}  // namespace kx

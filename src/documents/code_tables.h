// The constant tables that several transmitters share — the text conversions applied to the Quebec TP-1
// document, the authority error codes with the host messages that explain them, the attachment file
// types with their MIME types — and the conversion of an authority's UTF-8 text into the Windows-1252
// text that the log and the client records hold.
//
// The tables are constant data with static storage: they exist before any call, never change and are
// safe to read from any thread. Every lookup walks its table from the first row to the last and the
// first matching row wins, so row order is part of the contract.
#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kx {

// One row of the text conversion table: every occurrence of `search` becomes `replacement`.
struct TextConversion {
  std::string_view search;
  std::string_view replacement;
};

// One row of an error table: an authority's error code and the host message number explaining it.
struct ErrorExplanation {
  std::string_view code;
  int messageNumber;
};

// One row of the attachment table: a file-name ending (compared without the dot) and its MIME type.
struct AttachmentType {
  std::string_view ending;
  std::string_view contentType;
};

// The tables, read-only, in their search order.
std::span<const TextConversion> TextConversionTable();           // 41 rows
std::span<const ErrorExplanation> ReturnErrorTable();            // 59 rows
std::span<const ErrorExplanation> AuthorisationErrorTable();     // 60 rows ("T822" twice)
std::span<const AttachmentType> AttachmentTypeTable();           // 11 rows

// The characters of the bytes 0x80..0x9F of Windows-1252: entry i is the Unicode code point at byte
// 0x80 + i, or 0 for the five bytes the code page leaves undefined (81, 8D, 8F, 90, 9D).
std::span<const char32_t, 32> Windows1252UpperRange();

// Replaces, row after row of the text conversion table, every occurrence of the row's search text in
// `text` by its replacement (a replacement is not searched again by its own row). Then the numeric
// character references the table has no row for are converted the same way: "&#60;" ('<') becomes
// "&amp;lt;", and a letter of Windows-1252 (œ, æ, ÿ, Œ, Æ, Ÿ, ...) its double encoding, or the letter
// without its accent when it has none; any other reference stays. Always true.
bool ApplyTextConversions(std::string& text);

// The host message (in the host's language) explaining a federal return error code, or nothing when
// the code has no row. Codes compare exactly and case-sensitively.
std::optional<std::string> ExplainReturnError(const std::string& code);
// The same for an authorisation-request error code.
std::optional<std::string> ExplainAuthorisationError(const std::string& code);

// The host message number of the first row holding `code`, or 0 when no row does.
int ExplainReturnErrorMessageNumber(const std::string& code);
int ExplainAuthorisationErrorMessageNumber(const std::string& code);

// Number of rows of the attachment table; also the index AttachmentContentType gives when no row
// matches.
inline constexpr int kNoAttachmentType = 11;

// The first attachment row whose ending equals the last characters of `path` (as many as the ending
// has), ignoring ASCII letter case; kNoAttachmentType when none does. The dot is not compared, so a
// name merely ending in the letters of an ending matches too.
int AttachmentContentType(const std::string& path);
// The MIME type of attachment row `index` (static storage), or nullptr for any index outside 0..10.
const char* AttachmentContentTypeText(int index);

// Raised when a character of the UTF-8 text has no Windows-1252 byte (or the text ends inside a
// character); what() is "AAAAAH!". Callers catch it in their failure handling and drop the result.
class Utf8ConversionError : public std::runtime_error {
 public:
  Utf8ConversionError() : std::runtime_error("AAAAAH!") {}
};

// Converts UTF-8 `text` into Windows-1252, character by character, with the decoder's historical
// leniency: the length of a sequence comes from its first byte alone (a stray continuation byte
// starts a two-byte sequence; overlong and five- and six-byte forms are accepted) and the following
// bytes contribute their value minus 128 unchecked, so a following byte below 0x80 gives a negative
// code point and fails. A code point up to 255 becomes the byte of that value; above 255 the
// Windows-1252 byte 0x80..0x9F holding that character. A sequence cut short by the end of the text
// fails as well; nothing past the end is read. Throws Utf8ConversionError on failure.
std::string Utf8ToWindows1252(const std::string& text);

}  // namespace kx

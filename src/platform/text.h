// The host keeps its texts in the 8-bit Windows-1252 code page (client records, keywords, history, result
// files, the log), as the suite does. This header is the one place where that text meets UTF-8:
//
// - the way in: UTF-8 from a fixture, an import file, a setup value or the command line becomes
//   Windows-1252, or is refused with the reason (a character the code page cannot hold, or bytes that
//   are not UTF-8), so nothing half-converted is ever stored;
// - the way out: Windows-1252 becomes UTF-8 for a terminal, a JSON document, a page, a PDF or a UTF-8
//   wire. It is total: every byte sequence converts and nothing can make it fail;
// - for a terminal, control characters are shown escaped, so a text that came from an authority can
//   never move the cursor, retitle the window or clear the screen.
//
// An authority's UTF-8 answer is read by the module's own lenient decoder (Utf8ToWindows1252 in
// documents/code_tables.h), which shares the code page's table below.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kx::platform {

// The characters Windows-1252 places at the bytes 0x80..0x9F: entry i holds the code point of byte
// 0x80 + i, or 0 for the five bytes the code page leaves undefined (81, 8D, 8F, 90, 9D).
std::span<const char32_t, 32> Windows1252UpperTable();

// The Unicode character of a Windows-1252 byte; U+FFFD for the five undefined bytes.
char32_t Windows1252Character(unsigned char byte);

// The Windows-1252 byte holding `character`, or -1 when the code page has none. The C1 controls
// U+0080..U+009F have none (the code page puts other characters at those bytes), and neither has U+0000,
// which would end the text for every reader of a zero-terminated field.
int Windows1252Byte(char32_t character);

// Converts well-formed UTF-8 into Windows-1252. False when the text is not UTF-8 or holds a character
// the code page cannot hold; *why then says which and where ("the character U+4E2D at byte 7 cannot be
// held in Windows-1252"; the character is given by number only, as the reason may go into a log, which
// is Windows-1252 itself), *out is left empty, and the caller names the field and stores nothing.
bool Utf8ToHostText(std::string_view utf8, std::string* out, std::string* why);

// Converts Windows-1252 text into UTF-8. Never fails: each byte is one character, and the five bytes
// the code page leaves undefined become U+FFFD.
std::string HostTextToUtf8(std::string_view text);

// Host text for a wire declared ISO-8859-1. The two code pages agree on every byte but 0x80..0x9F,
// where ISO-8859-1 has only control characters: each character Windows-1252 keeps there goes out in
// its usual ISO-8859-1 spelling (œ as "oe", Œ as "OE", ’ as "'", € as "EUR", … as "..."), so the
// receiver never reads a control character where a letter or a quote was meant. The five bytes
// Windows-1252 leaves undefined hold no character at all and become '?'. Each character replaced is
// named once, in the order met, in *replaced (host text such as "œ as oe" or "byte 81 as ?"), for the
// caller's log.
std::string HostTextToLatin1(std::string_view text, std::string* replaced = nullptr);

// UTF-8 text as a terminal may show it: C0 control characters, DEL and the C1 controls U+0080..U+009F
// are written as "\xHH" escapes (a tab as "\t"); bytes that are not UTF-8 become U+FFFD. Nothing else
// changes; `keepLineEnds` keeps "\n" for texts that are meant to span lines.
std::string EscapeForTerminal(std::string_view utf8, bool keepLineEnds = false);

// Host text (Windows-1252) for a terminal: HostTextToUtf8, then EscapeForTerminal.
std::string HostTextForTerminal(std::string_view text, bool keepLineEnds = false);

// Decodes the well-formed UTF-8 character at byte `at` of `text` (`at` inside the text) into
// *character: shortest form, no surrogate, at most U+10FFFF. Returns its length in bytes, or 0 when the
// bytes there are not one (nothing is read past the text's end).
std::size_t DecodeUtf8Character(std::string_view text, std::size_t at, char32_t* character);

// Whether `text` is well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool IsUtf8(std::string_view text);

// The number of characters (code points) of UTF-8 text, for aligning columns; a byte that is not part
// of a well-formed character counts as one.
std::size_t Utf8Width(std::string_view utf8);

}  // namespace kx::platform

// Base64 decoding for texts that arrive from other systems, formatted in any way: line breaks,
// blanks and any other character outside the alphabet are skipped.
#pragma once

#include <string>
#include <string_view>

namespace kx {

// Decodes the standard alphabet (A-Z a-z 0-9 + /). Characters outside it are skipped; the first '='
// ends the data (padding), whatever follows it. A last group of two or three characters gives one or
// two bytes, as if padded; a single left-over character carries less than a byte and gives none.
// Returns the bytes; throws std::bad_alloc when there is no memory for them.
std::string Base64DecodeSkipping(std::string_view text);

}  // namespace kx

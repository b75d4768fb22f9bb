// Small pieces the auto-fill services share: mapping-file values, the pauses, response files that
// collect several texts, and the copying of a text into a caller's buffer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kx {

// The value of `variable` in the per-year mapping file section "kx<sectionKind>wef<yy>" (yy: the last
// two digits of the program year of `year` for the context's program kind), cut to `width`
// characters; empty when it has none.
std::string FederalMappingValue(int sectionKind, int year, const char* variable, std::size_t width);

// The fixed pause of the auto-fill exchanges (setting ExchangePauseMs).
void AutofillPause();

// The service host of the current mode (CraTestHost or CraProductionHost), "host[:port]".
std::string CraServiceHost(bool testMode);

// Appends `text` to the file at `path` (created with mode 0600 when missing). Throws
// platform::FileError when it cannot be written.
void AppendToFile(const std::string& path, std::string_view text);

// Copies `text` into the caller's buffer of `size` bytes: at most size - 1 characters, always
// terminated. Nothing happens (false) for a null buffer or a size below 1.
bool CopyToCallerBuffer(std::string_view text, char* buffer, long size);

// Parses a service's return code: the whole text must be a decimal integer (leading and trailing
// blanks allowed). False for anything else, so a damaged code is never taken for "0".
bool ParseReturnCode(const std::string& text, int* value);

}  // namespace kx

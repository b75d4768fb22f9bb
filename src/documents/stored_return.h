// The return text of a client's stored e-file record: the family record read (after the bytes of its
// own bookkeeping that start it) and its expansion marks replaced by the client's data.
#pragma once

#include <cstddef>
#include <string>

class CBatchProgressDlg;

namespace kx {

// Reads family record `record` of the client and expands it, skipping its first `prefix` bytes, for
// the tax year `year`. A record that cannot be read or has 4 bytes or fewer is reported to `window`
// ("ERROR!!! KxwFlat error ...") and what was read is expanded all the same. False (with a log line)
// when the expansion fails; *text is then empty.
bool ExpandStoredReturn(CBatchProgressDlg* window, long familyId, long clientId, int record, std::size_t prefix,
                        int year, std::string* text);

}  // namespace kx

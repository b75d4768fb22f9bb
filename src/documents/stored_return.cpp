/*
 * Reads a client's stored record through a family handle, drops the prefix and passes the rest to
 * ExpandTxBuffer, which fills a second buffer that becomes the result. A failed read is only
 * logged; the expansion's result alone decides between true and false.
 */
#include "documents/stored_return.h"

#include <cstdio>
#include <vector>

#include "host/expand.h"
#include "host/famfile.h"
#include "host/progress.h"

namespace kx {
namespace {

// The buffers the suite's generators size the stored records and their expansions by.
constexpr std::size_t kBufferSize = 327675;

}  // namespace

bool ExpandStoredReturn(CBatchProgressDlg* window, long familyId, long clientId, int record, std::size_t prefix,
                        int year, std::string* text) {
  text->clear();
  std::vector<char> stored(kBufferSize);
  std::size_t length = 0;
  int error = 0;
  FamHandle family = KXFlat_GetFamHandle(familyId, 0, 0, &error);
  if (!family || !KXFlat_GetRec(family, clientId, record, 0, stored.data(), stored.size(), &length, &error) ||
      length <= 4) {
    char line[128];
    std::snprintf(line, sizeof line, "ERROR!!! KxwFlat error %d trying to read efile record for cient %ld", error,
                  clientId);
    if (window) window->PostToLog(line);
  }
  std::vector<char> expanded(kBufferSize);
  // Goes in as the capacity of the output buffer and is used afterwards as the length of the
  // expanded text.
  std::size_t expandedLength = kBufferSize;
  // Limits the skip to what was read: with 4 bytes and a prefix of 6, skip is 4 and the length
  // passed on is 0, where 4 - 6 would wrap to a huge unsigned size.
  const std::size_t skip = length > prefix ? prefix : length;
  const int result = ExpandTxBuffer(family, 'E', year, 2, true, stored.data() + skip, length - skip, expanded.data(),
                                    &expandedLength);
  // Released before the result is tested, so the failure return gives the handle back too.
  if (family) KXFlat_ReleaseFamHandle(family);
  if (result != KXE_OK) {
    if (window) {
      window->PostToLog("The stored return of client " + std::to_string(clientId) + " could not be expanded (error " +
                        std::to_string(result) + ")");
    }
    return false;
  }
  text->assign(expanded.data(), expandedLength);
  return true;
}

}  // namespace kx

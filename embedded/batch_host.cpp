#include "host/batch_host.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "database.h"
#include "host_session.h"

bool GetFeatureBit(uint32_t feature) {
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db || feature == 0) return false;
  try {
    kxhost::Statement q(db, "SELECT value FROM config WHERE key = 'FeatureBits'");
    if (!q.Step()) return false;
    const std::string text = q.ColumnText(0);
    char* end = nullptr;
    errno = 0;
    const unsigned long long word = std::strtoull(text.c_str(), &end, 10);
    // A value that is not a plain decimal word licenses nothing rather than something by accident.
    if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-' || word > 0xFFFFFFFFull) return false;
    return (static_cast<uint32_t>(word) & feature) == feature;
  } catch (const kxhost::DbError&) {
    return false;
  }
}

// Internal to the embedded host: the schema of the host database kxhost.db (docs/database.md).
#pragma once

struct sqlite3;

namespace kxhost {

// The schema version this host writes (PRAGMA user_version).
inline constexpr int kSchemaVersion = 2;

// Creates the tables of a new database and upgrades an older one. Throws DbError, also for a
// database written by a newer host (its version is higher than kSchemaVersion), which is never
// touched.
void EnsureSchema(sqlite3* db);

}  // namespace kxhost

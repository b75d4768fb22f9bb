// What the module asks the host about its database before and during a batch: whether it can take a
// write now, and whether it reported a storage failure (read-only, full, damaged, an I/O error) that
// host functions turned into a plain false. A database that reported damage is written no more for
// the rest of the process: every later write fails, so a damaged file is not made worse.
#pragma once

#include <string>

// Checks that the current data folder's host database is sound and can take a write: its quick
// integrity check passes and a write transaction can be begun, written to and rolled back. True when
// so; false with *why naming the database file and SQLite's message. *path (when given) receives the
// database file's path either way (empty when no data folder is open).
bool KXHost_CheckDatabaseWritable(std::string* path, std::string* why);

// The first storage failure the host database reported since the last KXHost_ClearDatabaseFault, with
// the database file and SQLite's message in *text; false when there was none.
bool KXHost_DatabaseFault(std::string* text);
void KXHost_ClearDatabaseFault();

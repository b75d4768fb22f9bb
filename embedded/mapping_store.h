// Internal to the embedded host: the store of the mapping files (table mapping_variables), shared by
// the mapping-variable reader and the mapping wrapper, which needs whole templates.
#pragma once

#include <string>

struct sqlite3;

namespace kxhost {

// Creates the table when missing. Throws DbError.
void EnsureMappingTable(sqlite3* db);

// The whole value of `variable` in mapping file `file` of the current data folder. Returns an error
// word of host/mapping.h: KXM_OK (value set), KXM_NO_FILE, KXM_NO_VARIABLE or KXM_DB.
int ReadMappingText(const std::string& file, const std::string& variable, std::string* value);

}  // namespace kxhost

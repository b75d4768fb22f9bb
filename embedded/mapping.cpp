/*
 * Keeps the variables of the mapping files in one database table, keyed by file and variable name.
 * The "mapping" fixture section fills the table, ReadMappingText fetches a whole value for callers
 * inside the host, and GetMappingVariable_FileLevel copies one into a caller's buffer. Readers and
 * the loader create the table first, so they work in a data folder that has none yet.
 */
#include "host/mapping.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "database.h"
#include "fixture.h"
#include "host_session.h"
#include "mapping_store.h"

namespace kxhost {

void EnsureMappingTable(sqlite3* db) {
  Exec(db,
       "CREATE TABLE IF NOT EXISTS mapping_variables ("
       "  file     TEXT NOT NULL,"
       "  variable TEXT NOT NULL,"
       "  value    TEXT NOT NULL,"
       "  PRIMARY KEY (file, variable)) WITHOUT ROWID");
}

// On any result but KXM_OK, *value is left untouched.
int ReadMappingText(const std::string& file, const std::string& variable, std::string* value) {
  sqlite3* db = CurrentDatabase();
  if (!db) return KXM_DB;
  try {
    EnsureMappingTable(db);
    Statement q(db, "SELECT value FROM mapping_variables WHERE file = ?1 AND variable = ?2");
    q.Bind(1, file).Bind(2, variable);
    if (q.Step()) {
      *value = q.ColumnBlob(0);
      return KXM_OK;
    }
    // Runs only after the variable was not found, to tell a file without that variable from a file
    // with no variables at all.
    Statement f(db, "SELECT 1 FROM mapping_variables WHERE file = ?1 LIMIT 1");
    f.Bind(1, file);
    return f.Step() ? KXM_NO_VARIABLE : KXM_NO_FILE;
  } catch (const DbError&) {
    return KXM_DB;
  }
}

namespace {

using Json = nlohmann::ordered_json;

// Fixture section "mapping": {"kx1wef24": {"Variable": "value" | ["piece", ...], ...}, ...}.
// A value given as a list of texts is their concatenation (long templates stay readable).
bool ApplyMappingSection(const std::string& text, const std::string& /*where*/, std::string* error) {
  // The loader names the section itself; messages here name the place inside it.
  const std::string path;
  auto fail = [&](const std::string& at, const std::string& why) {
    // The paths below start with a dot, which is dropped: ".kx1wef24.T1" is reported as
    // "kx1wef24.T1: ...".
    const std::string where = !at.empty() && at[0] == '.' ? at.substr(1) : at;
    *error = where.empty() ? why : where + ": " + why;
    return false;
  };
  const Json doc = Json::parse(text);
  if (!doc.is_object()) return fail(path, "expected an object of mapping files");
  sqlite3* db = CurrentDatabase();
  EnsureMappingTable(db);
  // A variable that is already stored takes the new value, so loading a section again does not
  // fail on the primary key.
  Statement q(db, "INSERT OR REPLACE INTO mapping_variables (file, variable, value) VALUES (?1, ?2, ?3)");
  for (const auto& [file, variables] : doc.items()) {
    const std::string filePath = path + "." + file;
    if (file.empty()) return fail(filePath, "a mapping file needs a name");
    if (!variables.is_object()) return fail(filePath, "expected an object of variables");
    for (const auto& [name, value] : variables.items()) {
      const std::string varPath = filePath + "." + name;
      if (name.empty()) return fail(varPath, "a variable needs a name");
      std::string joined;
      if (value.is_string()) {
        joined = FixtureHostText(value.get<std::string>());
      } else if (value.is_array()) {
        for (const auto& piece : value) {
          if (!piece.is_string()) return fail(varPath, "expected a text or a list of texts");
          joined += FixtureHostText(piece.get<std::string>());
        }
      } else {
        return fail(varPath, "expected a text or a list of texts");
      }
      // One prepared statement serves every variable, and it has to be reset before it can be
      // bound and run again.
      q.Reset();
      q.Bind(1, file).Bind(2, name).Bind(3, joined).Run();
    }
  }
  return true;
}

// Initialising this constant is what registers the section; its value is not read.
[[maybe_unused]] const bool kMappingSectionRegistered = RegisterFixtureSection("mapping", ApplyMappingSection);

}  // namespace
}  // namespace kxhost

// A value too long for the buffer still counts as found: the call returns true and reports
// KXM_TRUNCATED, so callers who need the whole text must look at the code as well.
bool GetMappingVariable_FileLevel(const char* file, const char* variable, char* buffer, int size, int* error) {
  auto result = [&](bool ok, int code) {
    if (error) *error = code;
    return ok;
  };
  // Emptied before the checks, so a failed call leaves an empty string wherever there is room for
  // one.
  if (buffer && size > 0) buffer[0] = '\0';
  if (!file || !variable || !buffer || size < 1) return result(false, KXM_BAD_ARGUMENT);
  std::string value;
  const int found = kxhost::ReadMappingText(file, variable, &value);
  if (found != KXM_OK) return result(false, found);
  // One byte is kept for the NUL: with size 5, "abcdefg" arrives as "abcd".
  const std::size_t room = static_cast<std::size_t>(size) - 1;
  const std::size_t n = value.size() < room ? value.size() : room;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return result(true, n < value.size() ? KXM_TRUNCATED : KXM_OK);
}

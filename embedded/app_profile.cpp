/*
 * Keeps integer settings, keyed by section and entry, in the host's current SQLite database, and
 * reads a version number from that database's config table. Readers fall back to a default and the
 * writer returns false when there is no database or a statement throws DbError. The fixture
 * handler at the end stores its JSON values through the same writer, so it too needs a current
 * database.
 */
#include "host/app_profile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "database.h"
#include "fixture.h"
#include "host_session.h"

namespace {

// Called before each read and write, since the current database may be one that has no such table
// yet. Even a read can therefore create it.
void EnsureTable(sqlite3* db) {
  kxhost::Exec(db,
               "CREATE TABLE IF NOT EXISTS app_profile ("
               " section TEXT NOT NULL, entry TEXT NOT NULL, value INTEGER NOT NULL,"
               " PRIMARY KEY (section, entry)) WITHOUT ROWID");
}

// Accepts only text that is a number to its end: "12x" stops at the x and is refused. strtoll
// reports overflow through errno without ever clearing it, hence the reset. `*out` is untouched on
// failure.
bool ParseInt(const std::string& text, long long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || !end || *end != 0) return false;
  *out = v;
  return true;
}

}  // namespace

int GetAppProfileInt(const char* section, const char* entry, int defaultValue) {
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db || !section || !entry) return defaultValue;
  try {
    EnsureTable(db);
    kxhost::Statement q(db, "SELECT value FROM app_profile WHERE section = ?1 AND entry = ?2");
    q.Bind(1, section).Bind(2, entry);
    return q.Step() ? static_cast<int>(q.ColumnInt(0)) : defaultValue;
  } catch (const kxhost::DbError& e) {
    std::fprintf(stderr, "host: cannot read profile %s/%s: %s\n", section, entry, e.what());
    return defaultValue;
  }
}

bool WriteAppProfileInt(const char* section, const char* entry, int value) {
  sqlite3* db = kxhost::CurrentDatabase();
  // Empty names are refused here but not in the reader, which simply finds no row for them and
  // returns the default.
  if (!db || !section || !*section || !entry || !*entry) return false;
  try {
    EnsureTable(db);
    kxhost::Statement(db,
                      "INSERT INTO app_profile (section, entry, value) VALUES (?1, ?2, ?3) "
                      "ON CONFLICT (section, entry) DO UPDATE SET value = excluded.value")
        .Bind(1, section)
        .Bind(2, entry)
        .Bind(3, value)
        .Run();
    return true;
  } catch (const kxhost::DbError& e) {
    std::fprintf(stderr, "host: cannot write profile %s/%s: %s\n", section, entry, e.what());
    return false;
  }
}

int GetKXVersion(int, int, std::string* versionText, bool) {
  int version = kDefaultKXVersion;
  if (sqlite3* db = kxhost::CurrentDatabase()) {
    try {
      kxhost::Statement q(db, "SELECT value FROM config WHERE key = 'KXVersion'");
      long long v = 0;
      // A missing row, unparsable text, a negative number or one above the int range, such as
      // 3000000000, leaves the default in place.
      if (q.Step() && ParseInt(q.ColumnText(0), &v) && v >= 0 && v <= std::numeric_limits<int>::max())
        version = static_cast<int>(v);
    } catch (const kxhost::DbError&) {
      // The default stands: the version only chooses between two archiving settings.
    }
  }
  if (versionText) {
    char text[24];
    // The last two digits become the decimals, padded with a zero: 1205 gives "12.05".
    std::snprintf(text, sizeof text, "%d.%02d", version / 100, version % 100);
    *versionText = text;
  }
  return version;
}

namespace {

// Fixture section "appProfile": {"Section": {"Entry": integer, ...}, ...}.
bool AppProfileSection(const std::string& json, const std::string&, std::string* error) {
  try {
    const auto j = nlohmann::ordered_json::parse(json);
    if (!j.is_object()) throw std::runtime_error("expected an object of sections");
    for (const auto& [section, entries] : j.items()) {
      const std::string& sp = section;
      if (section.empty()) throw std::runtime_error(sp + ": a section needs a name");
      if (!entries.is_object()) throw std::runtime_error(sp + ": expected an object of entries");
      for (const auto& [entry, value] : entries.items()) {
        const std::string ep = sp + "." + entry;
        if (entry.empty()) throw std::runtime_error(ep + ": an entry needs a name");
        // The type test comes first because get throws on a non-number. Comparing as long long
        // refuses 2147483648 before get<int> could narrow it.
        if (!value.is_number_integer() || value.get<long long>() < std::numeric_limits<int>::min() ||
            value.get<long long>() > std::numeric_limits<int>::max())
          throw std::runtime_error(ep + ": expected a 32-bit integer");
        if (!WriteAppProfileInt(section.c_str(), entry.c_str(), value.get<int>()))
          throw std::runtime_error(ep + ": cannot be stored");
      }
    }
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

// Initialising this constant performs the registration during static initialisation; its value is
// not read.
[[maybe_unused]] const bool kAppProfileSectionRegistered =
    kxhost::RegisterFixtureSection("appProfile", AppProfileSection);

}  // namespace

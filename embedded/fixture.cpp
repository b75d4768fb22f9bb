#include "fixture.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "client_model.h"
#include "database.h"
#include "host/keyword_record.h"
#include "host/setup_io.h"
#include "host_session.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace kxhost {
namespace {

// Object members keep the order of the file, so {"kw": "value"} keyword lists keep theirs.
using Json = nlohmann::ordered_json;

// A problem in the fixture, with the JSON path where it was found.
class FixtureError : public std::runtime_error {
 public:
  // An empty path stands for the document itself and is shown as "fixture", so a top-level array
  // gives "fixture: expected an object".
  FixtureError(const std::string& path, const std::string& text)
      : std::runtime_error((path.empty() ? std::string("fixture") : path) + ": " + text) {}
};

// The map is a function-local static, built on first use, so a registration that runs during the
// static initialization of another source file still finds it constructed.
std::map<std::string, FixtureSectionHandler>& TopHandlers() {
  static std::map<std::string, FixtureSectionHandler> handlers;
  return handlers;
}

std::map<std::string, ClientFixtureSectionHandler>& ClientHandlers() {
  static std::map<std::string, ClientFixtureSectionHandler> handlers;
  return handlers;
}

// Names handled by the code here. Registration refuses them, so a handler can't take over a
// built-in section; a new built-in section needs its name here as well as its call in
// LoadFixtureText.
const char* const kTopSections[] = {"setup", "efileSetup", "mr69Setup", "config", "settings", "clients"};
const char* const kClientKeys[] = {"familyId", "clientId", "programKind", "taxYear", "memberNo", "firstName",
                                   "lastName", "sin",      "keywords",    "groups",  "records"};

// N is deduced from the array, so the name lists need no end marker or separate count. The
// comparison covers the whole of `key`, so a name with a zero byte after "setup" does not match
// "setup".
template <std::size_t N>
bool IsOneOf(const std::string& key, const char* const (&names)[N]) {
  for (const char* n : names) {
    if (key == n) return true;
  }
  return false;
}

// A member's name as a place in a message: as it is, or quoted with JSON's escapes when it holds a
// control character. A zero byte in a name cut the message short at it (a message travels as a C
// string), so an unknown section named "\u0000x" failed with no text at all, and a line end in a
// name began a line of its own in the log.
std::string ShownName(const std::string& key) {
  // The loop variable is unsigned so that UTF-8 bytes from 0x80 up don't turn negative and count
  // as control characters; accented names are therefore shown as they are.
  for (const unsigned char c : key)
    if (c < 0x20 || c == 0x7f) return Json(key).dump();
  return key;
}

// Together with Index this builds the place shown in messages, for example
// "clients[0].keywords[2]". An empty path gives the bare name, without a leading dot.
std::string Member(const std::string& path, const std::string& key) {
  return path.empty() ? ShownName(key) : path + "." + ShownName(key);
}
std::string Index(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }

void RequireObject(const Json& j, const std::string& path) {
  if (!j.is_object()) throw FixtureError(path, "expected an object");
}

void RequireArray(const Json& j, const std::string& path) {
  if (!j.is_array()) throw FixtureError(path, "expected an array");
}

// Rejects members the fixture format does not know, so a misspelt name is an error, not a silent no-op.
template <std::size_t N>
void CheckKeys(const Json& j, const std::string& path, const char* const (&known)[N]) {
  // Callers run RequireObject first: on an array, items() would give the indexes as keys, and the
  // message would name "0" instead of the wrong type.
  for (const auto& [key, value] : j.items()) {
    if (!IsOneOf(key, known)) throw FixtureError(Member(path, key), "unknown member");
  }
}

// Range-checked integer read on which the narrowing casts of the callers rely: the limits they
// pass fit the target type, so the cast can't change the value. Both limits are inclusive. A
// number with a fraction or exponent, such as 1.0, is a float in the JSON library and is refused.
long long ToInt(const Json& j, const std::string& path, long long min, long long max) {
  long long v = 0;
  // The unsigned test comes first because is_number_integer() is also true for unsigned values.
  // Without it, a number above the long long maximum would be converted to a wrong, possibly
  // negative value before the range check.
  if (j.is_number_unsigned()) {
    auto u = j.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
      throw FixtureError(path, "number out of range");
    }
    v = static_cast<long long>(u);
  } else if (j.is_number_integer()) {
    v = j.get<long long>();
  } else {
    throw FixtureError(path, "expected an integer");
  }
  if (v < min || v > max) {
    throw FixtureError(path, "expected an integer from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return v;
}

// Absent and null differ: a missing member gives nullopt, so the caller's default applies, while
// {"taxYear": null} reaches ToInt and fails as not an integer.
std::optional<long long> OptInt(const Json& j, const char* key, const std::string& path, long long min,
                                long long max) {
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  return ToInt(*it, Member(path, key), min, max);
}

long long ReqInt(const Json& j, const char* key, const std::string& path, long long min, long long max) {
  auto v = OptInt(j, key, path, min, max);
  if (!v) throw FixtureError(Member(path, key), "missing");
  return *v;
}

// Every text and member name of the document must have a place in the host's code page; the first
// that has none fails the fixture, with its place, before anything is written.
void CheckTexts(const Json& j, const std::string& path) {
  std::string why;
  if (j.is_string()) {
    if (!kx::platform::Utf8ToHostText(j.get_ref<const std::string&>(), nullptr, &why)) throw FixtureError(path, why);
  } else if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      const std::string p = Member(path, key);
      if (!kx::platform::Utf8ToHostText(key, nullptr, &why)) throw FixtureError(p, "the name: " + why);
      CheckTexts(value, p);
    }
  } else if (j.is_array()) {
    for (std::size_t i = 0; i < j.size(); ++i) CheckTexts(j[i], Index(path, i));
  }
}

// A text as the file holds it (UTF-8): for the settings file, which is not the host's text.
std::string ToUtf8Text(const Json& j, const std::string& path) {
  if (!j.is_string()) throw FixtureError(path, "expected a text");
  return j.get<std::string>();
}

std::string ToText(const Json& j, const std::string& path) { return FixtureHostText(ToUtf8Text(j, path)); }

std::optional<std::string> OptText(const Json& j, const char* key, const std::string& path) {
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  return ToText(*it, Member(path, key));
}

// A keyword value: a text (in the host's code page), or an integer written as decimal text.
std::string ValueText(const Json& j, const std::string& path) {
  if (j.is_string()) return FixtureHostText(j.get<std::string>());
  if (j.is_number_integer() || j.is_number_unsigned()) return j.dump();
  throw FixtureError(path, "expected a text or an integer");
}

int KeywordNumber(const Json& j, const std::string& path) {
  return static_cast<int>(ToInt(j, path, 1, std::numeric_limits<int32_t>::max()));
}

// Keyword number given as an object name, which JSON allows as text only. Signs, blanks and an
// empty name are refused; leading zeros are accepted, so "007" is keyword 7.
int KeywordFromName(const std::string& name, const std::string& path) {
  // The largest int32 value has 10 digits, and so the length limit loses no valid number written
  // without leading zeros. It also keeps the sum below at 9999999999 or less, which fits a long
  // long, so the range check afterwards sees the true value.
  if (name.empty() || name.size() > 10) throw FixtureError(path, "a keyword number is expected as the name");
  long long v = 0;
  for (char c : name) {
    if (!std::isdigit(static_cast<unsigned char>(c))) throw FixtureError(path, "a keyword number is expected as the name");
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > std::numeric_limits<int32_t>::max()) throw FixtureError(path, "keyword number out of range");
  return static_cast<int>(v);
}

// ---- setup ----------------------------------------------------------------------------------------

void ApplySetup(const Json& j, const std::string& path, SetupValues* v) {
  // `v` arrives filled with the current values and is changed just for the members present, so
  // {"taxYear": 2020} leaves the other setup values as they were. An error part way leaves `v`
  // half changed, which does no harm as the caller then drops it without writing.
  RequireObject(j, path);
  static const char* const kKeys[] = {"userCode",      "language",           "programKind",    "taxYear",
                                      "secondaryYear", "transmissionPrefix", "partnershipType"};
  CheckKeys(j, path, kKeys);
  if (auto t = OptText(j, "userCode", path)) {
    if (t->size() > 4) throw FixtureError(Member(path, "userCode"), "at most 4 characters");
    v->userCode = *t;
  }
  if (auto t = OptText(j, "language", path)) {
    // Just the one-letter texts pass, so taking the first character afterwards is valid and loses
    // nothing; an empty text fails here too.
    if (*t != "E" && *t != "F") throw FixtureError(Member(path, "language"), "expected \"E\" or \"F\"");
    v->language = (*t)[0];
  }
  if (auto n = OptInt(j, "programKind", path, 1, 4)) v->programKind = static_cast<int>(*n);
  if (auto n = OptInt(j, "taxYear", path, 1900, 9999)) v->taxYear = static_cast<int>(*n);
  if (auto n = OptInt(j, "secondaryYear", path, 1900, 9999)) v->secondaryYear = static_cast<int>(*n);
  if (auto t = OptText(j, "transmissionPrefix", path)) {
    if (t->size() > 5) throw FixtureError(Member(path, "transmissionPrefix"), "at most 5 characters");
    // An empty prefix passes both checks and clears the stored one; leading zeros are kept because
    // the value stays text.
    for (char c : *t) {
      if (!std::isdigit(static_cast<unsigned char>(c))) throw FixtureError(Member(path, "transmissionPrefix"), "digits only");
    }
    v->transmissionPrefix = *t;
  }
  if (auto n = OptInt(j, "partnershipType", path, 0, 255)) v->partnershipType = static_cast<unsigned char>(*n);
}

// ---- setup records --------------------------------------------------------------------------------

// Writes each setup record of `list` through a `SetupIO` of its program kind (`defaultKind` when the
// entry names none), after `fill(io, entry, place)` has set its values. `known` lists every member an
// entry may hold, "programKind" and "record" included.
template <typename SetupIO, std::size_t N, typename Fill>
void ApplySetupRecords(const Json& list, const std::string& path, const char* const (&known)[N],
                       const std::string& folder, int defaultKind, Fill&& fill) {
  RequireArray(list, path);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& j = list[i];
    std::string p = Index(path, i);
    RequireObject(j, p);
    CheckKeys(j, p, known);
    // An entry without "programKind" takes the one from the setup values, including a change made
    // by the same fixture: with setup.programKind 2, {"record": 0} writes record 0 of kind 2.
    int kind = static_cast<int>(OptInt(j, "programKind", p, 1, 4).value_or(defaultKind));
    int record = static_cast<int>(ReqInt(j, "record", p, 0, 1));
    // A fixture record replaces the stored one whole: members left out are empty or 0.
    SetupIO io(folder, kind);
    fill(io, j, p);
    int error = 0;
    if (!io.Write(record, &error)) throw FixtureError(p, "cannot write the record (error " + std::to_string(error) + ")");
  }
}

void ApplyEfileSetup(const Json& list, const std::string& path, const std::string& folder, int defaultKind) {
  static const char* const kKeys[] = {"programKind",       "record",     "prepNumber",  "prepPassword",
                                      "transmitterNumber", "carrierNui", "carrierNode", "carrierType",
                                      "correctSetup",      "auto",       "isa"};
  // The lambda turns absent members into "" or 0 explicitly. Each name read in it must also be in
  // kKeys, or CheckKeys refuses the entry before the lambda sees it.
  ApplySetupRecords<CEfileSetupIO>(list, path, kKeys, folder, defaultKind,
                                   [](CEfileSetupIO& io, const Json& j, const std::string& p) {
    io.SetPrepNum(OptText(j, "prepNumber", p).value_or(""));
    io.SetPrepPw(OptText(j, "prepPassword", p).value_or(""));
    io.SetTransNum(OptText(j, "transmitterNumber", p).value_or(""));
    io.SetCarrierNUI(OptText(j, "carrierNui", p).value_or(""));
    io.SetCarrierNode(OptText(j, "carrierNode", p).value_or(""));
    io.SetCarrierType(static_cast<int>(OptInt(j, "carrierType", p, 0, 255).value_or(0)));
    io.SetCorrectSetup(static_cast<int>(OptInt(j, "correctSetup", p, 0, 255).value_or(0)));
    io.SetAuto(static_cast<int>(OptInt(j, "auto", p, 0, 255).value_or(0)));
    io.SetISA(static_cast<long>(OptInt(j, "isa", p, 0, std::numeric_limits<int32_t>::max()).value_or(0)));
  });
}

void ApplyMr69Setup(const Json& list, const std::string& path, const std::string& folder, int defaultKind) {
  static const char* const kKeys[] = {"programKind", "record", "prepNumber", "prepPassword", "auto", "retrieveT1"};
  ApplySetupRecords<CMR69SetupIO>(list, path, kKeys, folder, defaultKind,
                                  [](CMR69SetupIO& io, const Json& j, const std::string& p) {
    io.SetPrepNum(OptText(j, "prepNumber", p).value_or(""));
    io.SetPrepPW(OptText(j, "prepPassword", p).value_or(""));
    io.SetAuto(static_cast<int>(OptInt(j, "auto", p, 0, 255).value_or(0)));
    io.SetRetrieveT1(static_cast<int>(OptInt(j, "retrieveT1", p, 0, 255).value_or(0)));
  });
}

void ApplyConfig(sqlite3* db, const Json& j, const std::string& path) {
  RequireObject(j, path);
  // Config rows are merged by key: a key in the fixture replaces its row, and rows with other keys
  // stay.
  Statement q(db, "INSERT OR REPLACE INTO config (key, value) VALUES (?1, ?2)");
  for (const auto& [key, value] : j.items()) {
    std::string p = Member(path, key);
    if (key.empty()) throw FixtureError(p, "empty key");
    std::string text;
    if (value.is_boolean()) {
      text = value.get<bool>() ? "1" : "0";
    } else {
      text = ValueText(value, p);
    }
    // SQLite refuses new bindings on a statement that has run and not been reset, so the reset
    // must come before the binds in each round.
    q.Reset();
    q.Bind(1, key).Bind(2, text).Run();
  }
}

// ---- settings -------------------------------------------------------------------------------------

std::map<std::string, std::string> ReadSettingsSection(const Json& j, const std::string& path) {
  RequireObject(j, path);
  std::map<std::string, std::string> result;
  for (const auto& [key, value] : j.items()) {
    std::string p = Member(path, key);
    bool keyOk = !key.empty();
    for (char c : key) keyOk = keyOk && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.');
    if (!keyOk) throw FixtureError(p, "a setting name has letters, digits, '_' and '.' only");
    // The settings file is the platform's, read as UTF-8 (paths, host names): not the host's text.
    std::string text = value.is_boolean()  ? (value.get<bool>() ? "1" : "0")
                       : value.is_string() ? ToUtf8Text(value, p)
                                           : ValueText(value, p);
    if (text.find_first_of("\r\n") != std::string::npos) throw FixtureError(p, "a setting value is one line");
    result[key] = text;
  }
  return result;
}

// Returns the text between `from` and the first '=' without the blanks around it, or an empty text
// when there is no '=' or nothing before it. For "  Port = 80" with from 2, '=' is at 7, b is 2
// and e is 5, which gives "Port". Setting names are never empty, so the empty result matches none
// of them.
std::string TrimmedKey(const std::string& line, std::size_t from) {
  std::size_t eq = line.find('=', from);
  if (eq == std::string::npos) return std::string();
  std::size_t b = line.find_first_not_of(" \t", from);
  std::size_t e = line.find_last_not_of(" \t", eq == 0 ? 0 : eq - 1);
  if (b == std::string::npos || e == std::string::npos || b > e || b >= eq) return std::string();
  return line.substr(b, e - b + 1);
}

// Merges settings into the file's text: an active line of the key is replaced, else a commented
// default of it ("; Key = ...") becomes the active line, else the line is added at the end. Every
// other line (comments, sections) stays as it was.
std::string MergeSettings(const std::string& text, const std::map<std::string, std::string>& settings) {
  // Keys are looked up over the whole text, whatever section they stand in, and case matters. With
  // Port set to 81, "; Port = 80" becomes "Port = 81" if no active Port line exists; if one does,
  // that line changes and the comment stays. New keys are appended in name order, as the map is
  // sorted.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (const auto& [key, value] : settings) {
    std::string active = key + " = " + value;
    std::optional<std::size_t> activeAt, commentAt;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      std::size_t b = l.find_first_not_of(" \t");
      if (b == std::string::npos) continue;
      if (l[b] == ';' || l[b] == '#') {
        // The first commented default is remembered but the scan goes on, because an active line
        // further down takes precedence over it.
        if (!commentAt && TrimmedKey(l, b + 1) == key) commentAt = i;
      } else if (l[b] != '[' && TrimmedKey(l, b) == key) {
        activeAt = i;
        // The first active line wins; later lines with the same key are left unchanged.
        break;
      }
    }
    if (activeAt) {
      lines[*activeAt] = active;
    } else if (commentAt) {
      lines[*commentAt] = active;
    } else {
      lines.push_back(active);
    }
  }
  std::string out;
  // Each line gets a line feed, so a last line that had none gains one, and an empty text with one
  // setting becomes a single complete line.
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// ---- clients --------------------------------------------------------------------------------------

void AppendGroup(sqlite3* db, long familyId, long clientId, const Json& g, const std::string& path) {
  RequireObject(g, path);
  static const char* const kKeys[] = {"group", "row", "text", "keywords"};
  CheckKeys(g, path, kKeys);
  int group = static_cast<int>(ReqInt(g, "group", path, 1, std::numeric_limits<int32_t>::max()));
  int row = static_cast<int>(ReqInt(g, "row", path, std::numeric_limits<int32_t>::min(),
                                    std::numeric_limits<int32_t>::max()));
  std::string text = OptText(g, "text", path).value_or("");
  // The occurrence is created before its keywords because its returned number ties each of them to
  // this group row. A group without "keywords" is still stored, with its text alone.
  int64_t occurrence = model::AppendOccurrence(db, familyId, clientId, group, row, text);
  auto it = g.find("keywords");
  if (it == g.end()) return;
  std::string kp = Member(path, "keywords");
  auto add = [&](int keyword, const std::string& value) {
    model::AppendInGroup(db, familyId, clientId, occurrence, group, row, keyword, value);
  };
  // Keywords come either as an object, {"5": "a"}, or as pairs, [[5, "a"]]. The pairs can repeat a
  // keyword, which an object can't, since the parsed object holds each name once. Both forms are
  // added in file order.
  if (it->is_object()) {
    for (const auto& [name, value] : it->items()) {
      add(KeywordFromName(name, Member(kp, name)), ValueText(value, Member(kp, name)));
    }
    return;
  }
  RequireArray(*it, kp);
  for (std::size_t i = 0; i < it->size(); ++i) {
    const Json& pair = (*it)[i];
    std::string p = Index(kp, i);
    if (!pair.is_array() || pair.size() != 2) throw FixtureError(p, "expected [keyword, value] (no group inside a group)");
    add(KeywordNumber(pair[0], Index(p, 0)), ValueText(pair[1], Index(p, 1)));
  }
}

// `plain` is the caller's writer, already used for the name and SIN, and must be passed on rather
// than made anew so that all plain keywords of the client belong to one update. Group objects are
// possible in the array form alone and bypass this writer.
void AppendKeywords(sqlite3* db, long familyId, long clientId, model::PlainKeywordWriter& plain, const Json& list,
                    const std::string& path) {
  if (list.is_object()) {
    for (const auto& [name, value] : list.items()) {
      std::string p = Member(path, name);
      plain.Set(KeywordFromName(name, p), ValueText(value, p));
    }
    return;
  }
  RequireArray(list, path);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& item = list[i];
    std::string p = Index(path, i);
    if (item.is_object()) {
      AppendGroup(db, familyId, clientId, item, p);
    } else if (item.is_array() && item.size() == 2) {
      plain.Set(KeywordNumber(item[0], Index(p, 0)), ValueText(item[1], Index(p, 1)));
    } else {
      throw FixtureError(p, "expected [keyword, value] or a group object");
    }
  }
}

// Blanks and line breaks may stand anywhere, even inside a pair: "0A f F" gives the two bytes 0x0A
// and 0xFF. An empty text gives empty data.
std::string DecodeHex(const std::string& hex, const std::string& path) {
  std::string out;
  std::string digits;
  for (char c : hex) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
    // Checking each character here also keeps signs away from std::stoi, which would read "+5" as
    // a number instead of refusing it.
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw FixtureError(path, "not a hexadecimal digit");
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) throw FixtureError(path, "odd number of hexadecimal digits");
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

void ApplyRecords(sqlite3* db, long familyId, long clientId, const Json& list, const std::string& path) {
  RequireArray(list, path);
  static const char* const kKeys[] = {"record", "hex", "text"};
  Statement q(db, "INSERT OR REPLACE INTO records (family_id, client_id, record_no, data) VALUES (?1, ?2, ?3, ?4)");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& r = list[i];
    std::string p = Index(path, i);
    RequireObject(r, p);
    CheckKeys(r, p, kKeys);
    int record = static_cast<int>(ReqInt(r, "record", p, 0, std::numeric_limits<int32_t>::max()));
    // This record is derived from the keywords, so storing one directly could contradict them.
    if (record == keyword_record::kRecordNumber) {
      throw FixtureError(Member(p, "record"), "record 22 is made from the client's keywords; give keywords instead");
    }
    auto hex = OptText(r, "hex", p);
    auto text = OptText(r, "text", p);
    // The two flags are equal when both members are given and when neither is, so one comparison
    // refuses both cases. An empty "text" counts as given and stores an empty record.
    if (hex.has_value() == text.has_value()) throw FixtureError(p, "give exactly one of \"hex\" and \"text\"");
    std::string data = hex ? DecodeHex(*hex, Member(p, "hex")) : *text;
    // REPLACE makes the last entry win when a record number is listed twice. `data` lives until
    // the end of the round, so the bytes bound here are still valid while Run executes.
    q.Reset();
    q.Bind(1, familyId).Bind(2, clientId).Bind(3, record).BindBlob(4, data.data(), data.size()).Run();
  }
}

// One element of the fixture's "clients", at JSON path `p`.
void ApplyClient(sqlite3* db, const Json& c, const std::string& p, const SetupValues& setup) {
  {
    RequireObject(c, p);
    for (const auto& [key, value] : c.items()) {
      if (!IsOneOf(key, kClientKeys) && !ClientHandlers().count(key)) throw FixtureError(Member(p, key), "unknown member");
    }
    long familyId = static_cast<long>(ReqInt(c, "familyId", p, 1, std::numeric_limits<int32_t>::max()));
    long clientId = static_cast<long>(ReqInt(c, "clientId", p, 1, std::numeric_limits<int32_t>::max()));
    int kind = static_cast<int>(OptInt(c, "programKind", p, 1, 4).value_or(setup.programKind));
    int year = static_cast<int>(OptInt(c, "taxYear", p, 1900, 9999).value_or(setup.taxYear));
    int memberNo = static_cast<int>(OptInt(c, "memberNo", p, 0, 1000).value_or(0));
    std::string first = OptText(c, "firstName", p).value_or("");
    std::string last = OptText(c, "lastName", p).value_or("");
    std::string sin = OptText(c, "sin", p).value_or("");
    if (!model::InsertClient(db, familyId, clientId, kind, year, memberNo)) {
      throw FixtureError(p, "client " + std::to_string(familyId) + "/" + std::to_string(clientId) + " exists already");
    }
    // The identification goes in as keywords, which the client row follows, so every reader of the
    // client sees the same values. The whole client is one update: a keyword given twice is a list.
    model::PlainKeywordWriter plain(db, familyId, clientId);
    if (!first.empty()) plain.Set(kKeywordFirstName, first);
    if (!last.empty()) plain.Set(kKeywordLastName, last);
    if (!sin.empty()) plain.Set(kKeywordSin, sin);
    if (auto it = c.find("keywords"); it != c.end())
      AppendKeywords(db, familyId, clientId, plain, *it, Member(p, "keywords"));
    if (auto it = c.find("groups"); it != c.end()) {
      std::string gp = Member(p, "groups");
      RequireArray(*it, gp);
      for (std::size_t g = 0; g < it->size(); ++g) AppendGroup(db, familyId, clientId, (*it)[g], Index(gp, g));
    }
    if (auto it = c.find("records"); it != c.end()) ApplyRecords(db, familyId, clientId, *it, Member(p, "records"));
    for (const auto& [key, value] : c.items()) {
      auto h = ClientHandlers().find(key);
      if (h == ClientHandlers().end()) continue;
      std::string error;
      if (!h->second(familyId, clientId, value.dump(), Member(p, key), &error)) throw FixtureError(Member(p, key), error);
    }
  }
}

// A fixture is read twice, never held whole: its clients are most of it (and a parsed document takes
// several times the room of its text). The first reading checks the whole text and keeps everything
// but the clients' elements; the second, inside the transaction, applies each client as soon as it
// is read and drops it. So the sections are applied in their fixed order, whatever their order in the
// file, with the setup known before the first client.
using Reading = std::function<Json(const Json::parser_callback_t&)>;

// The callback that hands each element of the top-level "clients" array to `each` (with its index)
// and drops it from the document being built; everything else is kept.
Json::parser_callback_t ClientsTaken(const std::function<void(std::size_t, const Json&)>& each) {
  struct Where {
    bool inClients = false;  // the top-level member being read is "clients", and it is an array
    bool clientsKey = false;
    std::size_t next = 0;
  };
  auto where = std::make_shared<Where>();
  return [where, each](int depth, nlohmann::detail::parse_event_t event, Json& parsed) {
    using Event = nlohmann::detail::parse_event_t;
    if (depth == 1 && event == Event::key) {
      where->clientsKey = parsed.is_string() && parsed.get_ref<const std::string&>() == "clients";
      where->inClients = false;
    } else if (depth == 1 && event == Event::array_start) {
      where->inClients = where->clientsKey;
    } else if (depth == 1 && event == Event::array_end) {
      where->inClients = false;
    } else if (where->inClients && depth == 2 &&
               (event == Event::object_end || event == Event::array_end || event == Event::value)) {
      // An element is complete (an object, an array or a single value).
      if (each) each(where->next, parsed);
      ++where->next;
      return false;
    }
    return true;
  };
}

void ApplyClients(sqlite3* db, const Reading& read, const std::string& path, const SetupValues& setup) {
  read(ClientsTaken([&](std::size_t i, const Json& c) { ApplyClient(db, c, Index(path, i), setup); }));
}

// ---- files written after the database work --------------------------------------------------------

struct FileBackup {
  std::string path;
  bool existed = false;
  std::string bytes;
  unsigned mode = 0644;  // the mode it is restored with
};

// Must run before the file is written. `existed` separates a missing file from an empty one, since
// both have empty bytes but need different treatment on restore.
FileBackup Backup(const std::string& path) {
  FileBackup b;
  b.path = path;
  b.existed = kx::platform::FileExists(path);
  if (b.existed) b.bytes = kx::platform::ReadFile(path);
  return b;
}

// Puts a file back to its saved bytes, or removes it if the load created it. It swallows file
// errors because it runs while another exception is being handled: a throw from here would replace
// the original error and skip the remaining backups.
void Restore(const FileBackup& b) {
  try {
    if (b.existed) {
      kx::platform::WriteFileAtomic(b.path, b.bytes, b.mode);
    } else {
      kx::platform::RemoveFile(b.path);
    }
  } catch (const kx::platform::FileError&) {
    // Nothing better is left to do; the caller reports the original failure.
  }
}

}  // namespace

std::string FixtureHostText(const std::string& utf8) {
  std::string text, why;
  if (!kx::platform::Utf8ToHostText(utf8, &text, &why)) throw FixtureTextError(why);
  return text;
}

// Returns false for a null handler, an empty name, a built-in name or a name already registered;
// emplace keeps the first handler in that last case.
bool RegisterFixtureSection(const std::string& name, FixtureSectionHandler handler) {
  if (!handler || name.empty() || IsOneOf(name, kTopSections)) return false;
  return TopHandlers().emplace(name, handler).second;
}

// Same rules as for the top sections, checked against the client members. The two maps are
// separate, so one name may be registered in both.
bool RegisterClientFixtureSection(const std::string& name, ClientFixtureSectionHandler handler) {
  if (!handler || name.empty() || IsOneOf(name, kClientKeys)) return false;
  return ClientHandlers().emplace(name, handler).second;
}

// The JSON library's message without its internal tag ("[json.exception.parse_error.101] "), so the
// reader sees the line, the column and what was expected: "parse error at line 3, column 5: syntax
// error while parsing object key - unexpected '}'; expected string literal".
std::string JsonProblem(const Json::exception& e) {
  std::string text = e.what();
  if (text.rfind("[json.exception.", 0) == 0) {
    const std::size_t end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

namespace {

bool LoadFixture(const Reading& read, std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  sqlite3* db = CurrentDatabase();
  const std::string folder = CurrentDataFolder();
  if (!db) return fail("fixture: no data folder is open");
  Json doc;
  try {
    // The whole text is checked here, before anything is written; its clients are only counted.
    doc = read(ClientsTaken([](std::size_t i, const Json& c) { CheckTexts(c, Index("clients", i)); }));
  } catch (const Json::exception& e) {
    // Not only syntax errors: a number too large for any type ("1e999") is refused at parse time too.
    return fail("not valid JSON: " + JsonProblem(e));
  } catch (const kx::platform::FileError& e) {
    return fail(std::string("fixture: ") + e.what());
  } catch (const FixtureError& e) {
    return fail(e.what());
  }
  try {
    RequireObject(doc, "");
    // The settings file is not the host's text; everything else the fixture holds is.
    for (const auto& [key, value] : doc.items())
      if (key != "settings") CheckTexts(value, ShownName(key));
    for (const auto& [key, value] : doc.items()) {
      if (!IsOneOf(key, kTopSections) && !TopHandlers().count(key)) throw FixtureError(ShownName(key), "unknown section");
    }
    // The setup values first: they give the defaults (program kind, year) of the other sections.
    SetupValues setup;
    ReadSetupValues(folder, &setup, nullptr);
    bool setupGiven = doc.contains("setup");
    if (setupGiven) ApplySetup(doc["setup"], "setup", &setup);
    std::map<std::string, std::string> settings;
    if (doc.contains("settings")) settings = ReadSettingsSection(doc["settings"], "settings");

    Transaction tx(db);
    if (doc.contains("efileSetup")) ApplyEfileSetup(doc["efileSetup"], "efileSetup", folder, setup.programKind);
    if (doc.contains("mr69Setup")) ApplyMr69Setup(doc["mr69Setup"], "mr69Setup", folder, setup.programKind);
    if (doc.contains("config")) ApplyConfig(db, doc["config"], "config");
    if (doc.contains("clients")) {
      // An array comes back emptied by the first reading; anything else is refused as it stands.
      RequireArray(doc["clients"], "clients");
      ApplyClients(db, read, "clients", setup);
    }
    for (const auto& [key, value] : doc.items()) {
      auto h = TopHandlers().find(key);
      if (h == TopHandlers().end()) continue;
      std::string handlerError;
      if (!h->second(value.dump(), key, &handlerError)) throw FixtureError(key, handlerError);
    }

    // The files are written before the commit and put back when anything fails, so a fixture takes
    // effect whole or not at all.
    std::vector<FileBackup> backups;
    auto restoreAll = [&] {
      for (auto it = backups.rbegin(); it != backups.rend(); ++it) Restore(*it);
    };
    try {
      if (!settings.empty()) {
        std::string path = folder + kx::platform::kSettingsFileName;
        backups.push_back(Backup(path));
        backups.back().mode = kSettingsFileMode;
        std::string current = backups.back().existed ? backups.back().bytes : std::string();
        kx::platform::WriteFileAtomic(path, MergeSettings(current, settings), kSettingsFileMode);
      }
      if (setupGiven) {
        std::string path = folder + kSetupFileName;
        backups.push_back(Backup(path));
        std::string setupError;
        if (!WriteSetupValues(folder, setup, &setupError)) throw FixtureError("setup", setupError);
      }
      tx.Commit();
    } catch (...) {
      restoreAll();
      throw;
    }
    return true;
  } catch (const FixtureError& e) {
    return fail(e.what());
  } catch (const FixtureTextError& e) {
    return fail(std::string("fixture: ") + e.what());
  } catch (const DbError& e) {
    return fail(std::string("fixture: database: ") + e.what());
  } catch (const kx::platform::FileError& e) {
    return fail(std::string("fixture: ") + e.what());
  } catch (const Json::exception& e) {
    return fail("fixture: " + JsonProblem(e));
  }
}

}  // namespace

bool LoadFixtureText(const std::string& text, std::string* error) {
  return LoadFixture([&text](const Json::parser_callback_t& callback) { return Json::parse(text, callback); }, error);
}

bool LoadFixtureFile(const std::string& path, std::string* error) {
  // Read from the file, twice, rather than from a copy of its text in memory.
  std::ifstream probe(path, std::ios::binary);
  if (!probe) {
    if (error) *error = path + ": cannot open the file: " + std::strerror(errno);
    return false;
  }
  probe.close();
  const Reading read = [&path](const Json::parser_callback_t& callback) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw kx::platform::FileError(path, errno, "cannot open " + path + ": " + std::strerror(errno));
    return Json::parse(in, callback);
  };
  if (!LoadFixture(read, error)) {
    if (error) *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace kxhost

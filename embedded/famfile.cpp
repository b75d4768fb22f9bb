/*
 * Gives access to a family's numbered client records, through flat handle functions and through an
 * object layer built on them. Flat calls check the handle against the set of live ones and the
 * current data folder, then read or write the records table; the keyword record is instead built
 * from the client's entries at each read. CFamFile holds one handle and caches its members, and
 * each member caches the paragraph managers parsed from its records. The last part registers
 * fixture sections that write paragraph and print-queue records, so the paragraph writer and
 * CParagraphManager::Parse must keep the same byte layout.
 */
#include "host/famfile.h"

#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_model.h"
#include "database.h"
#include "fixture.h"
#include "host/family_records.h"
#include "host/keyword_record.h"
#include "host_session.h"

namespace {

struct FamilyFile {
  std::string folder;  // the data folder the handle belongs to
  long familyId = 0;
};

// Holds the address of each handle given out and not yet released. Nothing locks it, so handle
// calls must not run on two threads at once.
std::set<FamilyFile*>& LiveFamilies() {
  static std::set<FamilyFile*> live;
  return live;
}

void SetErr(int* error, int value) {
  if (error) *error = value;
}

// The handle when it was given out, is not released, and its data folder is still the current one.
FamilyFile* Find(FamHandle handle, sqlite3** db) {
  auto* family = static_cast<FamilyFile*>(handle);
  // The address is looked up before the pointer is read, so a null or released handle is turned
  // away without touching its memory.
  if (!LiveFamilies().count(family)) return nullptr;
  *db = kxhost::CurrentDatabase();
  if (!*db || kxhost::CurrentDataFolder() != family->folder) return nullptr;
  return family;
}

// Low byte first, whatever the machine's own order: 0x1234 is written as 34 12. Higher bits are
// dropped, so callers check the range beforehand.
void PutU16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void PutU32(std::string& out, uint32_t v) {
  PutU16(out, v & 0xffff);
  PutU16(out, v >> 16);
}

// Overwrites four bytes in place, low byte first; the string must already reach offset + 4.
void SetU32(std::string& out, std::size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Builds record 22 from the client's entries. False when it would exceed the record format's size.
bool BuildKeywordRecord(const std::vector<kxhost::model::Entry>& entries, std::string* out,
                        std::size_t* fullLength) {
  // The size is added up before anything is written, so an oversized record is refused with its
  // full length known. The sum must match the writes below: 4 + 4 + 2 bytes plus the text for each
  // entry.
  std::size_t total = keyword_record::kHeaderSize;
  std::vector<std::string> texts;
  texts.reserve(entries.size());
  for (const auto& e : entries) {
    texts.push_back(e.ReadText());
    total += keyword_record::kEntryFixedSize + texts.back().size();
  }
  *fullLength = total;
  if (total > keyword_record::kMaxRecordSize) return false;
  // Every text is shorter than the record, so it fits the 16-bit length field.
  std::string& r = *out;
  r.clear();
  r.reserve(total);
  r.append(keyword_record::kMagic, 4);
  PutU32(r, keyword_record::kVersion);
  PutU32(r, static_cast<uint32_t>(entries.size()));
  PutU32(r, 0);  // length, set below
  PutU32(r, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    PutU32(r, static_cast<uint32_t>(e.keyword));
    // Plain entries carry 0 here; an entry of another kind carries its group row.
    PutU32(r, static_cast<uint32_t>(e.kind == kxhost::model::kPlain ? 0 : e.groupRow));
    PutU16(r, static_cast<uint32_t>(texts[i].size()));
    r += texts[i];
  }
  SetU32(r, keyword_record::kLengthOffset, static_cast<uint32_t>(r.size()));
  return true;
}

}  // namespace

// Each call makes a separate handle, even for a family that already has one, and the caller must
// give it back with KXFlat_ReleaseFamHandle. The handle remembers the current data folder, so it
// stops working once another folder is opened. Without an open database the answer is
// KXF_NO_FAMILY, as for an unknown family.
FamHandle KXFlat_GetFamHandle(long familyId, int, int, int* error) {
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db) {
    SetErr(error, KXF_NO_FAMILY);
    return nullptr;
  }
  try {
    if (!kxhost::model::FamilyExists(db, familyId)) {
      SetErr(error, KXF_NO_FAMILY);
      return nullptr;
    }
  } catch (const kxhost::DbError&) {
    SetErr(error, KXF_DB);
    return nullptr;
  }
  auto* family = new FamilyFile{kxhost::CurrentDataFolder(), familyId};
  LiveFamilies().insert(family);
  SetErr(error, KXF_OK);
  return family;
}

// Copies a record only when it fits whole. A call with a null buffer and size 0 asks for the size:
// a non-empty record then fails with KXF_BUFFER_TOO_SMALL and its size in length, while an empty
// one succeeds with length 0. A bad handle, a missing record or a database error leaves length at
// 0.
bool KXFlat_GetRec(FamHandle handle, long clientId, int record, int, void* buffer, std::size_t size,
                   std::size_t* length, int* error) {
  if (length) *length = 0;
  sqlite3* db = nullptr;
  FamilyFile* family = Find(handle, &db);
  if (!family) {
    SetErr(error, KXF_BAD_HANDLE);
    return false;
  }
  std::string data;
  try {
    if (record == keyword_record::kRecordNumber) {
      // BuildKeywordRecord makes a valid record with count 0 from an empty list, so without this
      // check an absent client could pass for one without entries.
      if (!kxhost::model::ClientExists(db, family->familyId, clientId)) {
        SetErr(error, KXF_NO_RECORD);
        return false;
      }
      std::size_t full = 0;
      if (!BuildKeywordRecord(kxhost::model::LoadEntries(db, family->familyId, clientId), &data, &full)) {
        if (length) *length = full;
        SetErr(error, KXF_BUFFER_TOO_SMALL);
        return false;
      }
    } else {
      kxhost::Statement q(db, "SELECT data FROM records WHERE family_id = ?1 AND client_id = ?2 AND record_no = ?3");
      q.Bind(1, family->familyId).Bind(2, clientId).Bind(3, record);
      if (!q.Step()) {
        SetErr(error, KXF_NO_RECORD);
        return false;
      }
      data = q.ColumnBlob(0);
    }
  } catch (const kxhost::DbError&) {
    SetErr(error, KXF_DB);
    return false;
  }
  // Set before the size test, so a caller whose buffer was too small learns how much to allocate.
  if (length) *length = data.size();
  if (data.size() > size || (!buffer && !data.empty())) {
    SetErr(error, KXF_BUFFER_TOO_SMALL);
    return false;
  }
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  SetErr(error, KXF_OK);
  return true;
}

bool KXFlat_SetRec(FamHandle handle, long clientId, int record, int, const void* data, std::size_t length,
                   int* error) {
  sqlite3* db = nullptr;
  FamilyFile* family = Find(handle, &db);
  if (!family) {
    SetErr(error, KXF_BAD_HANDLE);
    return false;
  }
  // This record is built from the client's entries at every read, so a stored copy would never be
  // returned by KXFlat_GetRec.
  if (record == keyword_record::kRecordNumber) {
    SetErr(error, KXF_READ_ONLY);
    return false;
  }
  if (!data && length > 0) {
    SetErr(error, KXF_BAD_ARGUMENT);
    return false;
  }
  try {
    // Replaces the whole record: a shorter one leaves no tail of the old bytes.
    kxhost::Statement q(db,
                        "INSERT OR REPLACE INTO records (family_id, client_id, record_no, data) "
                        "VALUES (?1, ?2, ?3, ?4)");
    q.Bind(1, family->familyId).Bind(2, clientId).Bind(3, record).BindBlob(4, data, length).Run();
  } catch (const kxhost::DbError&) {
    SetErr(error, KXF_DB);
    return false;
  }
  SetErr(error, KXF_OK);
  return true;
}

void KXFlat_ReleaseFamHandle(FamHandle handle) {
  auto* family = static_cast<FamilyFile*>(handle);
  // erase tells whether the address was live, so a null handle or a second release does nothing
  // instead of deleting twice.
  if (!LiveFamilies().erase(family)) return;
  delete family;
}

// ---- CFamFile, its members and their paragraphs -------------------------------------------------------

namespace {

// Reading through unsigned char keeps bytes of 0x80 and above from turning negative. The caller
// must have checked that the bytes are there.
uint32_t GetU16(const unsigned char* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t GetU32(const unsigned char* p) { return GetU16(p) | GetU16(p + 2) << 16; }

}  // namespace

// An empty record means no paragraphs and is not marked corrupt. Parse appends as it goes, so on
// failure the paragraphs read so far are dropped: a manager holds either the whole record or
// nothing.
CParagraphManager::CParagraphManager(const std::string& record) {
  if (record.empty()) return;
  if (!Parse(record)) {
    paragraphs_.clear();
    corrupt_ = true;
  }
}

bool CParagraphManager::Parse(const std::string& record) {
  namespace pr = paragraph_record;
  const auto* p = reinterpret_cast<const unsigned char*>(record.data());
  const std::size_t end = record.size();
  if (end < pr::kHeaderSize || std::memcmp(p, pr::kMagic, 4) != 0) return false;
  const uint32_t count = GetU32(p + 4);
  std::size_t at = pr::kHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    // at never passes end, because it moves only after the remaining bytes were checked. That
    // keeps this unsigned subtraction from wrapping round to a huge number.
    if (end - at < pr::kParagraphFixedSize) return false;
    CParagraph paragraph;
    paragraph.section = static_cast<char>(p[at]);
    paragraph.number = static_cast<int>(GetU16(p + at + 2));
    // Kept as stated and not compared with the lines read below, so the two may differ.
    paragraph.statedLength = GetU32(p + at + 4);
    const uint32_t lines = GetU16(p + at + 8);
    at += pr::kParagraphFixedSize;
    for (uint32_t l = 0; l < lines; ++l) {
      if (end - at < pr::kLineFixedSize) return false;
      // A line is its 16-bit length followed by that many bytes: "Hello" is 05 00 and five
      // characters. There is no terminator, so a line may hold zero bytes.
      const std::size_t length = GetU16(p + at);
      at += pr::kLineFixedSize;
      if (end - at < length) return false;
      paragraph.lines.emplace_back(record.data() + at, length);
      at += length;
    }
    paragraphs_.push_back(std::move(paragraph));
  }
  // Bytes left over after the last counted paragraph do not make the record corrupt.
  return true;
}

// The first match in record order wins if a section and number occur twice. The pointer leads into
// paragraphs_, so it must not outlive the manager.
const CParagraph* CParagraphManager::GetParagraph(char section, int number) const {
  for (const CParagraph& p : paragraphs_)
    if (p.section == section && p.number == number) return &p;
  return nullptr;
}

bool CFamMember::GetRecord(int record, void* buffer, std::size_t size, std::size_t* length, int* error) const {
  return KXFlat_GetRec(file_.Handle(), clientId_, record, 0, buffer, size, length, error);
}

// Returns the same manager for a kind on every later call, so a record changed after the first
// call is not read again. A missing record gives an empty manager, which is cached too; other
// failures return nullptr and cache nothing, so the next call tries again. The member keeps
// ownership of the result.
CParagraphManager* CFamMember::GetParagraphManager(int recordKind) {
  if (recordKind != paragraph_record::kRecordKindA && recordKind != paragraph_record::kRecordKindB) return nullptr;
  auto found = managers_.find(recordKind);
  if (found != managers_.end()) return found->second.get();
  std::size_t length = 0;
  int error = KXF_OK;
  std::string data;
  // Asks for the size first. Success here can only mean a record of zero bytes, so data rightly
  // stays empty.
  if (!GetRecord(recordKind, nullptr, 0, &length, &error)) {
    if (error == KXF_BUFFER_TOO_SMALL) {
      data.resize(length);
      if (!GetRecord(recordKind, data.data(), data.size(), &length, &error)) return nullptr;
      // Trims data to what the second read delivered, in case the record had become shorter in
      // between.
      data.resize(length);
    } else if (error != KXF_NO_RECORD) {
      return nullptr;
    }
  }
  auto manager = std::make_unique<CParagraphManager>(data);
  CParagraphManager* result = manager.get();
  managers_.emplace(recordKind, std::move(manager));
  return result;
}

// Only keeps the family number; FindMember returns nullptr until InitializeFromFile has obtained a
// handle.
CFamFile::CFamFile(long familyId, int, int, bool) : familyId_(familyId) {}

CFamFile::~CFamFile() {
  // Members read through this file's handle, so they go before it is released.
  members_.clear();
  if (handle_) KXFlat_ReleaseFamHandle(handle_);
}

bool CFamFile::InitializeFromFile(int* error) {
  // A repeated call keeps the handle it has; taking another would lose the first one unreleased.
  // After a failure handle_ is null, so the call can be tried again.
  if (handle_) {
    SetErr(error, KXF_OK);
    return true;
  }
  int e = KXF_OK;
  handle_ = KXFlat_GetFamHandle(familyId_, 0, 0, &e);
  SetErr(error, e);
  return handle_ != nullptr;
}

// A member found once is returned from the cache without asking the database again, so repeated
// calls give the same pointer. The file owns it, and it goes when the file does. nullptr stands
// for an absent client as well as for a stale handle or a database error.
CFamMember* CFamFile::FindMember(long clientId) {
  if (!handle_) return nullptr;
  auto found = members_.find(clientId);
  if (found != members_.end()) return found->second.get();
  sqlite3* db = nullptr;
  if (!Find(handle_, &db)) return nullptr;
  try {
    if (!kxhost::model::ClientExists(db, familyId_, clientId)) return nullptr;
  } catch (const kxhost::DbError&) {
    return nullptr;
  }
  std::unique_ptr<CFamMember> member(new CFamMember(*this, clientId));
  CFamMember* result = member.get();
  members_.emplace(clientId, std::move(member));
  return result;
}

// ---- fixture sections that write family records -----------------------------------------------------

namespace {

using Json = nlohmann::ordered_json;

// Returns false so that a check can end with "return Fail(...)". Paths are built by appending
// ".name", so at the top level the leading dot is cut: ".fields" is reported as "fields: ...",
// while "[2].section" stays as it is.
bool Fail(std::string* error, const std::string& path, const std::string& why) {
  const std::string where = !path.empty() && path[0] == '.' ? path.substr(1) : path;
  *error = where.empty() ? why : where + ": " + why;
  return false;
}

// Refuses unknown members, so a misspelt optional one such as "lenght" is reported instead of
// being silently ignored.
bool OnlyKeys(const Json& object, std::initializer_list<const char*> known, const std::string& path,
              std::string* error) {
  for (const auto& [key, value] : object.items()) {
    bool ok = false;
    for (const char* k : known) ok = ok || key == k;
    if (!ok) return Fail(error, path + "." + key, "unknown member");
  }
  return true;
}

// Unlike KXFlat_SetRec this lets DbError through to the caller.
void StoreRecord(sqlite3* db, long familyId, long clientId, int record, const std::string& data) {
  kxhost::Statement q(db,
                      "INSERT OR REPLACE INTO records (family_id, client_id, record_no, data) VALUES (?1, ?2, ?3, ?4)");
  q.Bind(1, familyId).Bind(2, clientId).Bind(3, record).BindBlob(4, data.data(), data.size()).Run();
}

// "paragraphs": [{"record": 8, "section": "A", "number": 1, "lines": ["...", ...], "length": N}, ...]
// "length" is the paragraph's stated length; by default the length of its lines joined by blanks.
// The paragraphs of one record are written together, in the order given.
bool ApplyParagraphs(long familyId, long clientId, const std::string& text, const std::string& /*where*/,
                     std::string* error) {
  // The loader names the section itself; messages here name the place inside it.
  const std::string path;
  const Json list = Json::parse(text);
  if (!list.is_array()) return Fail(error, path, "expected a list of paragraphs");
  // Everything is checked and collected here before the first write, so a mistake in a late
  // paragraph leaves no record changed.
  std::map<int, std::vector<CParagraph>> byRecord;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& item = list[i];
    const std::string p = path + "[" + std::to_string(i) + "]";
    if (!item.is_object()) return Fail(error, p, "expected an object");
    if (!OnlyKeys(item, {"record", "section", "number", "lines", "length"}, p, error)) return false;
    CParagraph paragraph;
    // A missing or non-integer record becomes 0 and is then refused by the check below.
    const int record = item.contains("record") && item["record"].is_number_integer() ? item["record"].get<int>() : 0;
    if (record != paragraph_record::kRecordKindA && record != paragraph_record::kRecordKindB)
      return Fail(error, p + ".record", "paragraphs live in record 7 or 8");
    if (!item.contains("section") || !item["section"].is_string() || item["section"].get<std::string>().size() != 1)
      return Fail(error, p + ".section", "expected one letter");
    paragraph.section = item["section"].get<std::string>()[0];
    if (!item.contains("number") || !item["number"].is_number_integer() || item["number"].get<int64_t>() < 0 ||
        item["number"].get<int64_t>() > 0xffff)
      return Fail(error, p + ".number", "expected an integer from 0 to 65535");
    paragraph.number = item["number"].get<int>();
    if (!item.contains("lines") || !item["lines"].is_array()) return Fail(error, p + ".lines", "expected a list of texts");
    std::size_t joined = 0;
    for (const auto& line : item["lines"]) {
      if (!line.is_string()) return Fail(error, p + ".lines", "expected a list of texts");
      // Converted before measuring, because the limit and the stated length count the bytes that
      // are stored, not those of the JSON text.
      const std::string l = kxhost::FixtureHostText(line.get<std::string>());
      if (l.size() > 0xffff) return Fail(error, p + ".lines", "a line holds at most 65535 bytes");
      // The blank is counted only when a line came before: "Hello" and "World" give 5, then 5 + 1
      // + 5 = 11.
      joined += l.size() + (paragraph.lines.empty() ? 0 : 1);
      paragraph.lines.push_back(l);
    }
    // The record holds the line count in 16 bits; a larger one would be cut and the record would
    // no longer parse.
    if (paragraph.lines.size() > 0xffff) return Fail(error, p + ".lines", "too many lines");
    paragraph.statedLength = joined;
    if (item.contains("length")) {
      if (!item["length"].is_number_integer() || item["length"].get<int64_t>() < 0 ||
          item["length"].get<int64_t>() > 0xffffffffLL)
        return Fail(error, p + ".length", "expected a length");
      paragraph.statedLength = static_cast<std::size_t>(item["length"].get<int64_t>());
    }
    byRecord[record].push_back(std::move(paragraph));
  }
  sqlite3* db = kxhost::CurrentDatabase();
  // Each record named in the list is replaced as a whole, so its earlier paragraphs are gone; a
  // record the list does not name is left alone.
  for (const auto& [record, paragraphs] : byRecord) {
    std::string data(paragraph_record::kMagic, 4);
    PutU32(data, static_cast<uint32_t>(paragraphs.size()));
    for (const CParagraph& paragraph : paragraphs) {
      data.push_back(paragraph.section);
      // Filler that Parse skips: it reads the section at byte 0 and the number from byte 2.
      data.push_back('\0');
      PutU16(data, static_cast<uint32_t>(paragraph.number));
      PutU32(data, static_cast<uint32_t>(paragraph.statedLength));
      PutU16(data, static_cast<uint32_t>(paragraph.lines.size()));
      for (const std::string& line : paragraph.lines) {
        PutU16(data, static_cast<uint32_t>(line.size()));
        data += line;
      }
    }
    StoreRecord(db, familyId, clientId, record, data);
  }
  return true;
}

// Copies at most width bytes and leaves the rest of the field as it was, zeros in a new record. A
// text that fills the field has no terminator. The record must already reach offset + width.
void PutText(std::string& record, std::size_t offset, std::size_t width, const std::string& text) {
  std::memcpy(&record[offset], text.data(), text.size() < width ? text.size() : width);
}

// "printQueueData": {"familyName": "...", "givenName": "...", "sin": "046-454-286",
//                    "fields": {"Name": "value", ...} | [["Name", "value"], ...], "recordSize": 4096}
// Writes the print-queue data run: record 30 with the identification and as many fields as fit, then
// records 31, ... with the remaining fields, each at most recordSize bytes.
bool ApplyPrintQueueData(long familyId, long clientId, const std::string& text, const std::string& /*where*/,
                         std::string* error) {
  // The loader names the section itself; messages here name the place inside it.
  const std::string path;
  namespace pq = print_queue_data;
  const Json data = Json::parse(text);
  if (!data.is_object()) return Fail(error, path, "expected an object");
  if (!OnlyKeys(data, {"familyName", "givenName", "sin", "fields", "recordSize"}, path, error)) return false;
  // An absent member is fine and leaves the text empty; the width is checked on the converted
  // text, as that is what gets stored.
  auto textMember = [&](const char* name, std::size_t width, std::string* out) {
    if (!data.contains(name)) return true;
    if (!data[name].is_string()) return Fail(error, path + "." + name, "expected a text");
    *out = kxhost::FixtureHostText(data[name].get<std::string>());
    if (out->size() > width) return Fail(error, path + "." + name, "at most " + std::to_string(width) + " characters");
    return true;
  };
  std::string familyName, givenName, sin;
  if (!textMember("familyName", pq::kFamilyNameSize, &familyName) || !textMember("givenName", pq::kGivenNameSize, &givenName) ||
      !textMember("sin", pq::kSinSize, &sin))
    return false;
  std::size_t recordSize = 4096;
  if (data.contains("recordSize")) {
    const Json& v = data["recordSize"];
    // The first record takes kFirstFieldsOffset bytes even without any field, so a smaller size
    // could not hold it.
    if (!v.is_number_integer() || v.get<int64_t>() < static_cast<int64_t>(pq::kFirstFieldsOffset) ||
        v.get<int64_t>() > static_cast<int64_t>(keyword_record::kMaxRecordSize))
      return Fail(error, path + ".recordSize", "expected a size from 100 to 65535");
    recordSize = static_cast<std::size_t>(v.get<int64_t>());
  }
  std::vector<std::string> lines;
  if (data.contains("fields")) {
    const Json& fields = data["fields"];
    auto add = [&](const std::string& name, const Json& value, const std::string& where) {
      // The first '=' ends the name and the line break ends the field, so neither may occur in a
      // name. A value may contain '=', but no line break.
      if (name.empty() || name.find('=') != std::string::npos || name.find('\n') != std::string::npos)
        return Fail(error, where, "a field name is not empty and holds no '=' or line break");
      std::string v;
      if (value.is_string()) v = kxhost::FixtureHostText(value.get<std::string>());
      else if (value.is_number_integer()) v = std::to_string(value.get<int64_t>());
      else return Fail(error, where, "expected a text or an integer");
      if (v.find('\n') != std::string::npos) return Fail(error, where, "a value holds no line break");
      lines.push_back(name + "=" + v + "\n");
      return true;
    };
    if (fields.is_object()) {
      for (const auto& [name, value] : fields.items())
        if (!add(kxhost::FixtureHostText(name), value, path + ".fields." + name)) return false;
    } else if (fields.is_array()) {
      // The list form keeps the given order and may repeat a name.
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string where = path + ".fields[" + std::to_string(i) + "]";
        if (!fields[i].is_array() || fields[i].size() != 2 || !fields[i][0].is_string())
          return Fail(error, where, "expected [name, value]");
        if (!add(kxhost::FixtureHostText(fields[i][0].get<std::string>()), fields[i][1], where)) return false;
      }
    } else {
      return Fail(error, path + ".fields", "expected an object or a list of [name, value]");
    }
  }
  std::vector<std::string> records;
  std::string current(pq::kFirstFieldsOffset, '\0');
  PutText(current, pq::kFamilyNameOffset, pq::kFamilyNameSize, familyName);
  PutText(current, pq::kGivenNameOffset, pq::kGivenNameSize, givenName);
  PutText(current, pq::kSinOffset, pq::kSinSize, sin);
  for (const std::string& line : lines) {
    // Measured against an otherwise empty follow-on record. A field that passes fits after a
    // change of record at the latest, so the split below cannot exceed recordSize.
    if (pq::kOtherFieldsOffset + line.size() > recordSize)
      return Fail(error, path + ".fields", "a field does not fit in one record of recordSize bytes");
    // Fields are never split between records: with recordSize 4096 and 4090 bytes used, a 10-byte
    // line would reach 4100, so it opens the next record. The first record may therefore end up
    // with no fields at all.
    if (current.size() + line.size() > recordSize) {
      records.push_back(current);
      current.assign(pq::kOtherFieldsOffset, '\0');
    }
    current += line;
  }
  records.push_back(current);
  if (records.size() > static_cast<std::size_t>(pq::kMaxRecords))
    return Fail(error, path, "the data needs more than 10 records; raise recordSize");
  sqlite3* db = kxhost::CurrentDatabase();
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string& r = records[i];
    SetU32(r, pq::kLengthOffset, static_cast<uint32_t>(r.size()));
    // Set on each record but the last, so a run of three carries 1, 1, 0. It can be filled in only
    // now, when the number of records is known.
    r[pq::kMoreOffset] = i + 1 < records.size() ? 1 : 0;
    StoreRecord(db, familyId, clientId, pq::kFirstRecord + static_cast<int>(i), r);
  }
  return true;
}

// These constants exist for their initialisers, which register the two sections when the program
// or module is loaded; nothing here calls the functions directly.
[[maybe_unused]] const bool kParagraphsRegistered = kxhost::RegisterClientFixtureSection("paragraphs", ApplyParagraphs);
[[maybe_unused]] const bool kPrintQueueDataRegistered =
    kxhost::RegisterClientFixtureSection("printQueueData", ApplyPrintQueueData);

}  // namespace

#include "host/summary.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "database.h"
#include "fixture.h"
#include "host/client_index.h"
#include "host_session.h"
#include "summary_store.h"

namespace {

// Builds the value from bytes, lowest first, so the record layout does not depend on the machine's
// byte order: 01 02 00 00 reads as 0x0201, or 513. The casts come before the shifts because a byte
// would otherwise be promoted to a signed int, and a high byte shifted by 24 could reach its sign
// bit.
uint32_t GetU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
}

void PutU16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v & 0xff);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xff);
}

// A field's text. A field without a terminator (bytes a caller filled from elsewhere) reads cut to
// its width minus one, from a per-thread copy, so a text never runs into the next field.
const char* FieldText(const unsigned char* data, std::size_t offset, std::size_t width, char* spare) {
  // The search stops at the field's width, so an unterminated field is detected without reading
  // its neighbour. In the usual case the result points into the record itself and lives only as
  // long as the record does.
  const char* text = reinterpret_cast<const char*>(data + offset);
  if (std::memchr(text, 0, width)) return text;
  std::memcpy(spare, text, width - 1);
  spare[width - 1] = 0;
  return spare;
}

// Clears the whole field first, so a shorter text leaves no remains of a longer one behind. At
// most width minus one bytes are copied, which keeps a terminating zero in place; a null text
// leaves the field empty.
void PutField(unsigned char* data, std::size_t offset, std::size_t width, const char* text) {
  std::memset(data + offset, 0, width);
  if (!text) return;
  const std::size_t n = strnlen(text, width - 1);
  std::memcpy(data + offset, text, n);
}

void SetStatus(int* status, int value) {
  if (status) *status = value;
}

// "Ann" and "Roy" give "Roy, Ann"; when either name is empty the other stands alone without a
// comma, and two empty names give an empty text.
std::string MadeDisplayText(const std::string& first, const std::string& last) {
  if (first.empty()) return last;
  if (last.empty()) return first;
  return last + ", " + first;
}

// The bytes a record keeps of its own: the identity, names and display text are cleared, since they
// are filled from the client row (and the override column) on every read.
std::string OwnBytes(const CSumRec& record) {
  CSumRec copy = record;
  // Clears everything from the first byte through the two-byte year, and the next call clears both
  // name fields as one block. These ranges depend on the order of the fields in the record, so a
  // change of layout must be carried over here.
  std::memset(copy.data, 0, CSumRec::kYearOffset + 2);
  std::memset(copy.data + CSumRec::kLastNameOffset, 0, 2 * CSumRec::kNameWidth);
  std::memset(copy.data + CSumRec::kDisplayTextOffset, 0, CSumRec::kDisplayTextWidth);
  return std::string(reinterpret_cast<const char*>(copy.data), CSumRec::kSize);
}

struct StoredRecord {
  CSumRec record;
  std::string madeDisplayText;  // what the display text is when no override is stored
};

// Reads the record of summary number `sumNo`; false when no client has that number.
bool LoadRecord(sqlite3* db, long sumNo, StoredRecord* out) {
  kxhost::Statement q(db,
                      "SELECT s.family_id, s.client_id, s.data, s.display_text, c.program_kind, c.tax_year, "
                      "c.first_name, c.last_name FROM summaries s JOIN clients c "
                      "ON c.family_id = s.family_id AND c.client_id = s.client_id WHERE s.sum_no = ?1");
  q.Bind(1, sumNo);
  if (!q.Step()) return false;
  CSumRec& r = out->record;
  r = CSumRec();
  if (!q.IsNull(2)) {
    const std::string own = q.ColumnBlob(2);
    std::memcpy(r.data, own.data(), own.size() < CSumRec::kSize ? own.size() : CSumRec::kSize);
  }
  PutU32(r.data + CSumRec::kSumNoOffset, static_cast<uint32_t>(sumNo));
  PutU32(r.data + CSumRec::kFamilyOffset, static_cast<uint32_t>(q.ColumnInt(0)));
  PutU32(r.data + CSumRec::kClientOffset, static_cast<uint32_t>(q.ColumnInt(1)));
  PutU16(r.data + CSumRec::kProgramKindOffset, static_cast<uint32_t>(q.ColumnInt(4)));
  PutU16(r.data + CSumRec::kYearOffset, static_cast<uint32_t>(q.ColumnInt(5)));
  const std::string first = q.ColumnText(6);
  const std::string last = q.ColumnText(7);
  PutField(r.data, CSumRec::kLastNameOffset, CSumRec::kNameWidth, last.c_str());
  PutField(r.data, CSumRec::kFirstNameOffset, CSumRec::kNameWidth, first.c_str());
  out->madeDisplayText = MadeDisplayText(first, last);
  const std::string display = q.IsNull(3) ? out->madeDisplayText : q.ColumnText(3);
  PutField(r.data, CSumRec::kDisplayTextOffset, CSumRec::kDisplayTextWidth, display.c_str());
  return true;
}

}  // namespace

// ---- CSumRec ----------------------------------------------------------------------------------------

long CSumRec::SumNo() const { return static_cast<long>(GetU32(data + kSumNoOffset)); }
long CSumRec::FamilyId() const { return static_cast<long>(GetU32(data + kFamilyOffset)); }
long CSumRec::ClientId() const { return static_cast<long>(GetU32(data + kClientOffset)); }
int CSumRec::ProgramKind() const { return data[kProgramKindOffset] | (data[kProgramKindOffset + 1] << 8); }
int CSumRec::Year() const { return data[kYearOffset] | (data[kYearOffset + 1] << 8); }
uint32_t CSumRec::StatusWord() const { return GetU32(data + kStatusWordOffset); }
void CSumRec::SetStatusWord(uint32_t word) { PutU32(data + kStatusWordOffset, word); }

// The spare buffer is per thread and per accessor, so a cut text stays valid only until the same
// accessor needs the buffer again on that thread. First and last name can still be used together.
const char* CSumRec::LastName() const {
  thread_local char spare[kNameWidth];
  return FieldText(data, kLastNameOffset, kNameWidth, spare);
}
const char* CSumRec::FirstName() const {
  thread_local char spare[kNameWidth];
  return FieldText(data, kFirstNameOffset, kNameWidth, spare);
}
const char* CSumRec::DisplayText() const {
  thread_local char spare[kDisplayTextWidth];
  return FieldText(data, kDisplayTextOffset, kDisplayTextWidth, spare);
}
void CSumRec::SetLastName(const char* text) { PutField(data, kLastNameOffset, kNameWidth, text); }
void CSumRec::SetFirstName(const char* text) { PutField(data, kFirstNameOffset, kNameWidth, text); }
void CSumRec::SetDisplayText(const char* text) { PutField(data, kDisplayTextOffset, kDisplayTextWidth, text); }

// Only for records created with new, such as those from orphanSumRec; a record on the stack or
// inside another object must not be passed through here. The pointer is dead afterwards.
void CSumRec::Destroy() { delete this; }

// ---- CSumFile ---------------------------------------------------------------------------------------

CSumRec* CSumFile::orphanSumRec(long sumNo, int* status) {
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db) {
    SetStatus(status, KXS_NO_DATA_FOLDER);
    return nullptr;
  }
  try {
    auto stored = std::make_unique<StoredRecord>();
    if (!LoadRecord(db, sumNo, stored.get())) {
      SetStatus(status, KXS_NO_RECORD);
      return nullptr;
    }
    SetStatus(status, KXS_OK);
    // The caller gets a separate heap copy and owns it; changes to it reach the database only
    // through Write.
    return new CSumRec(stored->record);
  } catch (const kxhost::DbError& error) {
    std::fprintf(stderr, "host: cannot read summary record %ld: %s\n", sumNo, error.what());
    SetStatus(status, KXS_DB);
    return nullptr;
  }
}

bool CSumFile::Write(const CSumRec* record, int* status) {
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db) {
    SetStatus(status, KXS_NO_DATA_FOLDER);
    return false;
  }
  if (!record) {
    SetStatus(status, KXS_NO_RECORD);
    return false;
  }
  const long sumNo = record->SumNo();
  try {
    StoredRecord current;
    // Loading the current row confirms that the number exists and gives the display text its names
    // would produce now. The names, family and client in the passed record are not stored; only
    // its number selects the row.
    if (!LoadRecord(db, sumNo, &current)) {
      SetStatus(status, KXS_NO_RECORD);
      return false;
    }
    // The display text is stored only when it differs from the one made from the names, so a record
    // written back unchanged keeps following the client's names.
    CSumRec copy = *record;
    const std::string display = copy.DisplayText();
    kxhost::Statement q(db, "UPDATE summaries SET data = ?1, display_text = ?2 WHERE sum_no = ?3");
    const std::string own = OwnBytes(copy);
    q.BindBlob(1, own.data(), own.size());
    // For a client whose names make "Roy, Ann", writing that same text stores null, while "Roy
    // household" is stored as an override. Writing the made text back therefore also removes an
    // earlier override.
    if (display == current.madeDisplayText)
      q.BindNull(2);
    else
      q.Bind(2, display);
    q.Bind(3, sumNo).Run();
    SetStatus(status, KXS_OK);
    return true;
  } catch (const kxhost::DbError& error) {
    std::fprintf(stderr, "host: cannot write summary record %ld: %s\n", sumNo, error.what());
    SetStatus(status, KXS_DB);
    return false;
  }
}

// ---- CSumFileMgr ------------------------------------------------------------------------------------

namespace {
std::map<int, std::unique_ptr<CSumFile>>& Files() {
  static std::map<int, std::unique_ptr<CSumFile>> files;
  return files;
}
CSumFileMgr theManager;
}  // namespace

CSumFileMgr::~CSumFileMgr() = default;

// Creates a year's file object on first request and returns the same one afterwards. The map owns
// it, so callers must not delete it. Reads and writes fetch the current database on each call and
// find rows by summary number, not by year.
CSumFile* CSumFileMgr::GetSumFile(int year, int) {
  if (!kxhost::CurrentDatabase()) return nullptr;
  auto& file = Files()[year];
  if (!file) file = std::make_unique<CSumFile>(year);
  return file.get();
}

CSumFileMgr* g_pCSumFileMgr = &theManager;

// Looks the client up in the index, loads the summary it names and copies it into the caller's
// record, which stays untouched on failure. Index statuses are translated into this interface's
// own codes, with anything unlisted reported as no record.
int GetBestSumRec(long clientId, CSumRec* record) {
  if (!record) return KXS_NO_RECORD;
  KxDbRec index;
  int status = 0;
  if (!g_pCKxDb->GetKxDbRec(clientId, &index, &status)) {
    switch (status) {
      case KXDB_NO_DATA_FOLDER: return KXS_NO_DATA_FOLDER;
      case KXDB_AMBIGUOUS: return KXS_AMBIGUOUS;
      case KXDB_DB: return KXS_DB;
      default: return KXS_NO_RECORD;
    }
  }
  CSumFile* file = g_pCSumFileMgr->GetSumFile(index.taxYear, 0);
  if (!file) return KXS_NO_DATA_FOLDER;
  CSumRec* found = file->orphanSumRec(index.sumNo, &status);
  if (!found) return status ? status : KXS_NO_RECORD;
  *record = *found;
  found->Destroy();
  return KXS_OK;
}

// ---- fixture section "summary" of a client ------------------------------------------------------------

namespace {

using Json = nlohmann::ordered_json;

uint32_t BitsToWord(const Json& bits, const std::string& path) {
  if (!bits.is_array()) throw std::runtime_error(path + ": expected an array of bit numbers");
  uint32_t word = 0;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    const Json& b = bits[i];
    if (!b.is_number_integer() || b.get<long long>() < 0 || b.get<long long>() > 31)
      throw std::runtime_error(path + "[" + std::to_string(i) + "]: expected a bit number from 0 to 31");
    // Bits are numbered from the most significant end: bit 0 is 0x80000000 and bit 11 is
    // 0x00100000. Bits 11 and 8 together give 0x00900000, and a repeated number changes nothing.
    word |= 0x80000000u >> b.get<int>();
  }
  return word;
}

// {"statusWord": 1048576 | "0x00100000", "statusBits": [11, 8], "displayText": "..."}: the word and the
// bits are combined; the display text replaces the one made from the names.
bool SummarySection(long familyId, long clientId, const std::string& json, const std::string&,
                    std::string* error) {
  try {
    const Json j = Json::parse(json);
    if (!j.is_object()) throw std::runtime_error("expected an object");
    uint32_t word = 0;
    for (const auto& [key, value] : j.items()) {
      const std::string& p = key;
      if (key == "statusWord") {
        if (value.is_number_unsigned() && value.get<unsigned long long>() <= 0xffffffffull) {
          word |= static_cast<uint32_t>(value.get<unsigned long long>());
        } else if (value.is_string()) {
          const std::string t = value.get<std::string>();
          std::size_t used = 0;
          unsigned long long v = 0;
          try {
            v = std::stoull(t, &used, 0);
          } catch (const std::exception&) {
            used = 0;
          }
          if (used == 0 || used != t.size() || v > 0xffffffffull)
            throw std::runtime_error(p + ": expected a 32-bit number");
          word |= static_cast<uint32_t>(v);
        } else {
          throw std::runtime_error(p + ": expected a 32-bit number");
        }
      } else if (key == "statusBits") {
        word |= BitsToWord(value, p);
      } else if (key == "displayText") {
        if (!value.is_string()) throw std::runtime_error(p + ": expected a text");
      } else {
        throw std::runtime_error(p + ": unknown member");
      }
    }
    KxDbRec index;
    int status = 0;
    if (!g_pCKxDb->GetKxDbRecOf(familyId, clientId, &index, &status))
      throw std::runtime_error("the client has no summary record (status " + std::to_string(status) + ")");
    CSumFile* file = g_pCSumFileMgr->GetSumFile(index.taxYear, 0);
    CSumRec* record = file ? file->orphanSumRec(index.sumNo, &status) : nullptr;
    if (!record) throw std::runtime_error("the client has no summary record (status " + std::to_string(status) + ")");
    record->SetStatusWord(word);
    if (auto it = j.find("displayText"); it != j.end()) record->SetDisplayText(kxhost::FixtureHostText(it->get<std::string>()).c_str());
    const bool written = file->Write(record, &status);
    record->Destroy();
    if (!written) throw std::runtime_error("cannot write the summary record (status " + std::to_string(status) + ")");
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

// The initializer registers the handler during static initialization; the constant exists only for
// that effect.
[[maybe_unused]] const bool kSummarySectionRegistered =
    kxhost::RegisterClientFixtureSection("summary", SummarySection);

}  // namespace

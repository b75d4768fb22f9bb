#include "host/famfile.h"

#include <cstring>
#include <set>
#include <string>

#include "client_model.h"
#include "database.h"
#include "host/keyword_record.h"
#include "host_session.h"

namespace {

struct FamilyFile {
  std::string folder;  // the data folder the handle belongs to
  long familyId = 0;
};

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
  if (!LiveFamilies().count(family)) return nullptr;
  *db = kxhost::CurrentDatabase();
  if (!*db || kxhost::CurrentDataFolder() != family->folder) return nullptr;
  return family;
}

void PutU16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void PutU32(std::string& out, uint32_t v) {
  PutU16(out, v & 0xffff);
  PutU16(out, v >> 16);
}

void SetU32(std::string& out, std::size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Builds record 22 from the client's entries. False when it would exceed the record format's size.
bool BuildKeywordRecord(const std::vector<kxhost::model::Entry>& entries, std::string* out,
                        std::size_t* fullLength) {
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
    PutU32(r, static_cast<uint32_t>(e.kind == kxhost::model::kPlain ? 0 : e.groupRow));
    PutU16(r, static_cast<uint32_t>(texts[i].size()));
    r += texts[i];
  }
  SetU32(r, keyword_record::kLengthOffset, static_cast<uint32_t>(r.size()));
  return true;
}

}  // namespace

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
  if (record == keyword_record::kRecordNumber) {
    SetErr(error, KXF_READ_ONLY);
    return false;
  }
  if (!data && length > 0) {
    SetErr(error, KXF_BAD_ARGUMENT);
    return false;
  }
  try {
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
  if (!LiveFamilies().erase(family)) return;
  delete family;
}

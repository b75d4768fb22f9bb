// Record files on SQLite: one database file at the record file's own path, holding one table of
// records with the two keys as indexed columns. The database is in rollback-journal mode with full
// synchronisation, so a Write that returned 0 survives a crash of the process or the machine.
#include "host/btrv.h"

#include <sqlite3.h>

#include <cstring>
#include <string>

#include "database.h"

namespace {

constexpr int kMaxRecordLength = 4096;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS btrv_file (id INTEGER PRIMARY KEY CHECK (id = 1), file_type INTEGER,"
    " key_count INTEGER, flags INTEGER, record_length INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS btrv_records (id INTEGER PRIMARY KEY, key1 INTEGER NOT NULL, data BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS btrv_records_key1 ON btrv_records (key1, id);";

int32_t Word(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

void PutWord(unsigned char* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16);
  p[3] = static_cast<unsigned char>(u >> 24);
}

int Report(int* status, int code) {
  if (status) *status = code;
  return code;
}

std::unique_ptr<kxhost::Database> OpenFile(const std::string& path, bool create) {
  // Database::Open gives every file its rollback journal, synchronised in full.
  return kxhost::Database::Open(path, create);
}

}  // namespace

struct CBtrv::Impl {
  std::unique_ptr<kxhost::Database> db;
  std::string path;
  // While the file takes part in a host unit, every read and write goes through the host's connection,
  // where the file is attached under `schema`, so the unit sees its own uncommitted records and they
  // commit or roll back with it.
  sqlite3* unitDb = nullptr;
  std::string schema = "main";
  int recordLength = 0;

  sqlite3* Handle() const { return unitDb ? unitDb : db->Handle(); }
  // `sql` with every "@." replaced by the file's schema name (ours, never outside input).
  std::string Sql(const char* sql) const {
    std::string out;
    for (const char* p = sql; *p; ++p) {
      if (p[0] == '@' && p[1] == '.') {
        out += schema;
        out += '.';
        ++p;
      } else {
        out += *p;
      }
    }
    return out;
  }
  // The position of the last record returned, per key: its key-1 value and id.
  bool positioned[2] = {false, false};
  int64_t lastKey1[2] = {0, 0};
  int64_t lastId[2] = {0, 0};

  // A file opened while it held no record gets its record length from the first write, which may
  // come from another process (a transmit and an acks run archiving at once): until this object knows
  // a length it asks the file again, or it would take every record of the others for a wrong one.
  void LearnLength() {
    if (recordLength != 0 || !db) return;
    try {
      kxhost::Statement st(Handle(), Sql("SELECT record_length FROM @.btrv_file WHERE id = 1").c_str());
      if (st.Step()) recordLength = static_cast<int>(st.ColumnInt(0));
    } catch (const kxhost::DbError&) {
      // Stays unknown; the read that needed it reports the failure.
    }
  }

  int Deliver(kxhost::Statement& st, void* buffer, int keyNumber) {
    if (!st.Step()) return kBtrvEndOfFile;
    LearnLength();
    const std::string data = st.ColumnBlob(2);
    if (static_cast<int>(data.size()) != recordLength || !buffer) return kBtrvIoError;
    std::memcpy(buffer, data.data(), data.size());
    positioned[keyNumber] = true;
    lastId[keyNumber] = st.ColumnInt(0);
    lastKey1[keyNumber] = st.ColumnInt(1);
    return kBtrvOk;
  }
};

CBtrv::CBtrv() : impl_(std::make_unique<Impl>()) {}
CBtrv::~CBtrv() = default;

bool CBtrv::IsOpen() const { return impl_->db != nullptr; }
int CBtrv::RecordLength() const {
  impl_->LearnLength();
  return impl_->recordLength;
}

void CBtrv::Close() {
  impl_ = std::make_unique<Impl>();
}

const std::string& CBtrv::FilePathForUnit() const { return impl_->path; }

bool CBtrv::JoinUnit(sqlite3* hostDb, const std::string& schema) {
  if (!impl_->db || !hostDb) return false;
  impl_->unitDb = hostDb;
  impl_->schema = schema;
  return true;
}

bool CBtrv::InUnit() const { return impl_->unitDb != nullptr; }

void CBtrv::LeaveUnit() {
  impl_->unitDb = nullptr;
  impl_->schema = "main";
}

int CBtrv::Init(const char* path, int /*mode*/, const void* /*retryTable*/) {
  Close();
  if (!path || !*path) return kBtrvFileNotFound;
  try {
    auto db = OpenFile(path, false);
    kxhost::Statement st(db->Handle(), "SELECT record_length FROM btrv_file WHERE id = 1");
    if (!st.Step()) return kBtrvFileNotFound;
    impl_->recordLength = static_cast<int>(st.ColumnInt(0));
    impl_->db = std::move(db);
    impl_->path = path;
    return kBtrvOk;
  } catch (const kxhost::DbError&) {
    // Not a database, or not one of ours.
    return kBtrvFileNotFound;
  }
}

int CBtrv::Write(const void* record, int length, long key0) {
  if (!impl_->db) return kBtrvNotOpen;
  if (!record || length < 8 || length > kMaxRecordLength) return kBtrvBadLength;
  if (impl_->recordLength != 0 && length != impl_->recordLength) return kBtrvBadLength;
  std::string data(static_cast<const char*>(record), static_cast<std::size_t>(length));
  PutWord(reinterpret_cast<unsigned char*>(data.data()), static_cast<int32_t>(key0));
  const int32_t key1 = Word(reinterpret_cast<const unsigned char*>(data.data()) + 4);
  try {
    sqlite3* h = impl_->Handle();
    kxhost::Transaction tx(h);
    // Always asked, not only when this object saw no record yet: a unit that rolled back the first
    // write has taken the stored length back with it.
    kxhost::Statement(h, impl_->Sql("UPDATE @.btrv_file SET record_length = ?1 WHERE id = 1 AND record_length = 0").c_str())
        .Bind(1, length)
        .Run();
    kxhost::Statement(h, impl_->Sql("INSERT OR REPLACE INTO @.btrv_records (id, key1, data) VALUES (?1, ?2, ?3)").c_str())
        .Bind(1, static_cast<int32_t>(key0))
        .Bind(2, key1)
        .BindBlob(3, data.data(), data.size())
        .Run();
    tx.Commit();
    impl_->recordLength = length;
    return kBtrvOk;
  } catch (const kxhost::DbError&) {
    return kBtrvIoError;
  }
}

int CBtrv::GetFixedFirst(bool /*flag*/, void* buffer, int keyNumber, int* status) {
  if (!impl_->db) return Report(status, kBtrvNotOpen);
  if (keyNumber != 0 && keyNumber != 1) return Report(status, kBtrvBadKeyNumber);
  try {
    kxhost::Statement st(impl_->Handle(),
                         impl_->Sql(keyNumber == 0 ? "SELECT id, key1, data FROM @.btrv_records ORDER BY id DESC LIMIT 1"
                                                   : "SELECT id, key1, data FROM @.btrv_records ORDER BY key1, id LIMIT 1")
                             .c_str());
    return Report(status, impl_->Deliver(st, buffer, keyNumber));
  } catch (const kxhost::DbError&) {
    return Report(status, kBtrvIoError);
  }
}

int CBtrv::GetFixedGTE(void* buffer, const void* keyValue, int keyLength, int keyNumber, int* status) {
  if (!impl_->db) return Report(status, kBtrvNotOpen);
  if (keyNumber != 0 && keyNumber != 1) return Report(status, kBtrvBadKeyNumber);
  if (!keyValue || keyLength != 4) return Report(status, kBtrvBadLength);
  const int32_t key = Word(static_cast<const unsigned char*>(keyValue));
  try {
    kxhost::Statement st(
        impl_->Handle(),
        impl_->Sql(keyNumber == 0 ? "SELECT id, key1, data FROM @.btrv_records WHERE id <= ?1 ORDER BY id DESC LIMIT 1"
                                  : "SELECT id, key1, data FROM @.btrv_records WHERE key1 >= ?1 ORDER BY key1, id LIMIT 1")
            .c_str());
    st.Bind(1, key);
    return Report(status, impl_->Deliver(st, buffer, keyNumber));
  } catch (const kxhost::DbError&) {
    return Report(status, kBtrvIoError);
  }
}

int CBtrv::GetFixedNext(bool /*flag*/, void* buffer, int keyNumber, int* status) {
  if (!impl_->db) return Report(status, kBtrvNotOpen);
  if (keyNumber != 0 && keyNumber != 1) return Report(status, kBtrvBadKeyNumber);
  if (!impl_->positioned[keyNumber]) return Report(status, kBtrvKeyNotFound);
  try {
    kxhost::Statement st(impl_->Handle(),
                         impl_->Sql(keyNumber == 0 ? "SELECT id, key1, data FROM @.btrv_records WHERE id < ?1"
                                                     " ORDER BY id DESC LIMIT 1"
                                                   : "SELECT id, key1, data FROM @.btrv_records WHERE key1 > ?2"
                                                     " OR (key1 = ?2 AND id > ?1) ORDER BY key1, id LIMIT 1")
                             .c_str());
    const int64_t fromId = impl_->lastId[keyNumber];
    const int64_t fromKey1 = impl_->lastKey1[keyNumber];
    st.BindInt64(1, fromId);
    if (keyNumber == 1) st.BindInt64(2, fromKey1);
    const int rc = impl_->Deliver(st, buffer, keyNumber);
    if (rc != kBtrvOk) return Report(status, rc);
    // Every step goes past the record before it in the key's order. A damaged file can answer the
    // search with a record that lies before it (a key-1 index entry that no longer matches its
    // record): the walk would come back to the same records for ever. That file's key order
    // cannot be relied on; the walk ends with an error and the file is marked damaged.
    const bool advanced = keyNumber == 0 ? impl_->lastId[0] < fromId
                                         : impl_->lastKey1[1] > fromKey1 ||
                                               (impl_->lastKey1[1] == fromKey1 && impl_->lastId[1] > fromId);
    if (!advanced) {
      impl_->positioned[keyNumber] = false;
      kxhost::NoteDatabaseFailure(impl_->Handle(), SQLITE_CORRUPT,
                                  "database disk image is malformed (key " + std::to_string(keyNumber) +
                                      " out of order at record " + std::to_string(impl_->lastId[keyNumber]) + ")");
      return Report(status, kBtrvIoError);
    }
    return Report(status, kBtrvOk);
  } catch (const kxhost::DbError&) {
    return Report(status, kBtrvIoError);
  }
}

int CBtrv::ReadFixed(void* buffer, long key0, int* status) {
  if (!impl_->db) return Report(status, kBtrvNotOpen);
  try {
    kxhost::Statement st(impl_->Handle(), impl_->Sql("SELECT id, key1, data FROM @.btrv_records WHERE id = ?1").c_str());
    st.Bind(1, static_cast<int32_t>(key0));
    const int rc = impl_->Deliver(st, buffer, 0);
    return Report(status, rc == kBtrvEndOfFile ? kBtrvKeyNotFound : rc);
  } catch (const kxhost::DbError&) {
    return Report(status, kBtrvIoError);
  }
}

int CBtrv::GetRecordCount(long* count) {
  if (!impl_->db) return kBtrvNotOpen;
  try {
    kxhost::Statement st(impl_->Handle(), impl_->Sql("SELECT COUNT(*) FROM @.btrv_records").c_str());
    st.Step();
    if (count) *count = static_cast<long>(st.ColumnInt(0));
    return kBtrvOk;
  } catch (const kxhost::DbError&) {
    return kBtrvIoError;
  }
}

int KXFlat_CreateDB(const char* path, int fileType, int keyCount, int flags) {
  if (!path || !*path) return kBtrvIoError;
  try {
    auto db = OpenFile(path, true);
    db->Exec(kSchema);
    kxhost::Statement(db->Handle(),
                      "INSERT OR IGNORE INTO btrv_file (id, file_type, key_count, flags) VALUES (1, ?1, ?2, ?3)")
        .Bind(1, fileType)
        .Bind(2, keyCount)
        .Bind(3, flags)
        .Run();
    return kBtrvOk;
  } catch (const kxhost::DbError&) {
    return kBtrvIoError;
  }
}

int KXFlat_CheckDB(const char* path, std::string* why) {
  const std::string file = path ? path : "";
  auto fail = [&](int code, const std::string& text) {
    if (why) *why = text.rfind(file + ": ", 0) == 0 ? text : file + ": " + text;
    return code;
  };
  if (file.empty()) return fail(kBtrvFileNotFound, "no record file named");
  try {
    auto db = OpenFile(file, false);
    // A cut or overwritten file may still open and show its first page; reading every page finds
    // the damage before a record is written behind it.
    kxhost::Statement check(db->Handle(), "PRAGMA quick_check(1)");
    if (!check.Step() || check.ColumnText(0) != "ok")
      return fail(kBtrvIoError, "the file is damaged (" + check.ColumnText(0) + ")");
    kxhost::Statement st(db->Handle(), "SELECT record_length FROM btrv_file WHERE id = 1");
    if (!st.Step()) return fail(kBtrvFileNotFound, "not a record file");
    // No trial write: another run archiving at this moment holds the file's write lock for as long
    // as its unit lasts, and waiting for it here would fail a batch that could record. Whether the
    // file and its folder take writes the caller checks with the file layer.
    return kBtrvOk;
  } catch (const kxhost::DbError& e) {
    return fail(kBtrvIoError, e.what());
  }
}

/*
 * Stores and fetches the host's settings, and adds a few small helpers. The two setup classes keep
 * their fields in memory and move them to or from one database row, keyed by program kind and
 * record number; both go through AccessRecord, which opens the folder's database for each call and
 * sets the error code. The internal switches and program years use the currently open database
 * instead, with a process-wide map for switches while none is open. rwSetup copies bytes to or
 * from the fixed-size setup file.
 */
#include "host/setup_io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <random>

#include "client_model.h"
#include "database.h"
#include "host_session.h"

namespace {

// Values for the callers' `error`; 0 means success. kNoRecord is a valid record number with no
// stored row, kBadRecord a number outside the allowed range.
enum : int { kNoRecord = 1, kDbFailure = 2, kBadRecord = 3 };

void SetErr(int* error, int value) {
  if (error) *error = value;
}

bool ValidRecord(int record) { return record == 0 || record == 1; }

// Runs `access` on the data folder's database for setup record `record`, with the error codes that
// every setup record class reports. `access` returns false when the record is not stored.
template <typename Access>
bool AccessRecord(const std::string& dataFolder, int record, int* error, Access&& access) {
  // Checked first, so a bad record number never opens the database.
  if (!ValidRecord(record)) {
    SetErr(error, kBadRecord);
    return false;
  }
  try {
    // Open for this call only. `access` finishes its statements before it returns, so none
    // outlives the database.
    kxhost::model::FolderDatabase db(dataFolder);
    if (!db.Handle()) {
      SetErr(error, kDbFailure);
      return false;
    }
    if (!access(db.Handle())) {
      SetErr(error, kNoRecord);
      return false;
    }
  } catch (const kxhost::DbError&) {
    SetErr(error, kDbFailure);
    return false;
  }
  SetErr(error, 0);
  return true;
}

}  // namespace

// ---- CEfileSetupIO --------------------------------------------------------------------------------

CEfileSetupIO::CEfileSetupIO(const std::string& dataFolder, int programKind)
    : dataFolder_(dataFolder), programKind_(programKind) {}

// When the row is missing, the fields keep their earlier values; a caller that wants blanks then
// calls Reset. On success every stored field is replaced.
bool CEfileSetupIO::Read(int record, int* error) {
  return AccessRecord(dataFolder_, record, error, [&](sqlite3* db) {
    kxhost::Statement q(db,
                        "SELECT prep_number, prep_password, transmitter_number, carrier_nui, carrier_node, "
                        "carrier_type, correct_setup, auto_transmit, isa FROM efile_setup "
                        "WHERE program_kind = ?1 AND record_no = ?2");
    // Parameters count from 1 and columns from 0; the column numbers below follow the order of the
    // SELECT list.
    q.Bind(1, programKind_).Bind(2, record);
    if (!q.Step()) return false;
    prepNum_ = q.ColumnText(0);
    prepPw_ = q.ColumnText(1);
    transNum_ = q.ColumnText(2);
    carrierNui_ = q.ColumnText(3);
    carrierNode_ = q.ColumnText(4);
    carrierType_ = static_cast<int>(q.ColumnInt(5));
    correctSetup_ = static_cast<int>(q.ColumnInt(6));
    auto_ = static_cast<int>(q.ColumnInt(7));
    isa_ = static_cast<long>(q.ColumnInt(8));
    return true;
  });
}

// Replaces the whole row with the fields in memory. To change one field of a stored record, Read
// it first, or the others are overwritten with whatever this object holds. A missing row is
// created, so kNoRecord is not reported here.
bool CEfileSetupIO::Write(int record, int* error) {
  return AccessRecord(dataFolder_, record, error, [&](sqlite3* db) {
    kxhost::Statement q(db,
                        "INSERT OR REPLACE INTO efile_setup (program_kind, record_no, prep_number, prep_password, "
                        "transmitter_number, carrier_nui, carrier_node, carrier_type, correct_setup, auto_transmit, "
                        "isa) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    q.Bind(1, programKind_).Bind(2, record).Bind(3, prepNum_).Bind(4, prepPw_).Bind(5, transNum_);
    q.Bind(6, carrierNui_).Bind(7, carrierNode_).Bind(8, carrierType_).Bind(9, correctSetup_).Bind(10, auto_);
    q.Bind(11, isa_).Run();
    return true;
  });
}

// Clears memory only: the stored row stays, and so do the data folder and program kind given at
// construction.
void CEfileSetupIO::Reset() {
  prepNum_.clear();
  prepPw_.clear();
  transNum_.clear();
  carrierNui_.clear();
  carrierNode_.clear();
  carrierType_ = 0;
  correctSetup_ = 0;
  auto_ = 0;
  isa_ = 0;
}

// ---- CMR69SetupIO ---------------------------------------------------------------------------------

CMR69SetupIO::CMR69SetupIO(const std::string& dataFolder, int programKind)
    : dataFolder_(dataFolder), programKind_(programKind) {}

// Follows the same rules as CEfileSetupIO::Read. The key has the same form, but the table is
// separate, so equal program kinds and record numbers do not collide.
bool CMR69SetupIO::Read(int record, int* error) {
  return AccessRecord(dataFolder_, record, error, [&](sqlite3* db) {
    kxhost::Statement q(db,
                        "SELECT prep_number, prep_password, auto_transmit, retrieve_t1 FROM mr69_setup "
                        "WHERE program_kind = ?1 AND record_no = ?2");
    q.Bind(1, programKind_).Bind(2, record);
    if (!q.Step()) return false;
    prepNum_ = q.ColumnText(0);
    prepPw_ = q.ColumnText(1);
    auto_ = static_cast<int>(q.ColumnInt(2));
    retrieveT1_ = static_cast<int>(q.ColumnInt(3));
    return true;
  });
}

// Writes the whole row, as CEfileSetupIO::Write does.
bool CMR69SetupIO::Write(int record, int* error) {
  return AccessRecord(dataFolder_, record, error, [&](sqlite3* db) {
    kxhost::Statement q(db,
                        "INSERT OR REPLACE INTO mr69_setup (program_kind, record_no, prep_number, prep_password, "
                        "auto_transmit, retrieve_t1) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    q.Bind(1, programKind_).Bind(2, record).Bind(3, prepNum_).Bind(4, prepPw_).Bind(5, auto_).Bind(6, retrieveT1_);
    q.Run();
    return true;
  });
}

void CMR69SetupIO::Reset() {
  prepNum_.clear();
  prepPw_.clear();
  auto_ = 0;
  retrieveT1_ = 0;
}

// ---- Global setup file ----------------------------------------------------------------------------

bool rwSetup(long position, void* buffer, std::size_t length, bool write) {
  std::string path = kxhost::SetupFilePath();
  // A negative position must be refused before the casts below, which would turn it into a huge
  // offset. A null buffer is accepted for a length of 0.
  if (path.empty() || position < 0 || (length > 0 && !buffer)) return false;
  // The file has a fixed size; a transfer that would run past it is refused whole, so a write can
  // never grow the file and a read never returns part of what was asked.
  if (static_cast<std::size_t>(position) > kxhost::kSetupFileSize ||
      length > kxhost::kSetupFileSize - static_cast<std::size_t>(position)) {
    // The length is compared with the space left after `position`, because adding the two could
    // wrap for a huge length.
    return false;
  }
  // Without O_CREAT, a missing file is a failure for writes too.
  int fd = open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  auto* p = static_cast<char*>(buffer);
  off_t at = position;
  std::size_t left = length;
  bool ok = true;
  // One call may move fewer bytes than asked, so the loop goes on from where it stopped and
  // retries after a signal.
  while (left > 0) {
    ssize_t n = write ? pwrite(fd, p, left, at) : pread(fd, p, left, at);
    if (n < 0 && errno == EINTR) continue;
    // For a read, 0 means the file ended early. Bytes moved before a failure stay moved, so on
    // false the buffer or the file may be partly changed.
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  close(fd);
  return ok;
}

// ---- Internal configuration -----------------------------------------------------------------------

namespace {

// Used only while no data folder is open; an open folder keeps its switches in its database.
std::map<std::string, bool>& ProcessConfig() {
  static std::map<std::string, bool> config;
  return config;
}

// These switches count as known even when nobody has set them; GetZarvoInternalConfig then reports
// them as found and off.
bool IsKnownSwitch(const std::string& key) { return key == "EfileTestMode" || key == "AlbertaT2Local"; }

// False covers three cases alike: no open database, no such key and a database error. `value` is
// left alone in each.
bool LookupConfig(const std::string& key, std::string* value) {
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db) return false;
  try {
    kxhost::Statement q(db, "SELECT value FROM config WHERE key = ?1");
    q.Bind(1, key);
    if (!q.Step()) return false;
    *value = q.ColumnText(0);
    return true;
  } catch (const kxhost::DbError&) {
    return false;
  }
}

// Matches these exact spellings only: "Yes" or " true" counts as false.
bool TextIsTrue(const std::string& text) {
  return text == "1" || text == "true" || text == "TRUE" || text == "True" || text == "yes";
}

}  // namespace

// The return value says whether the key is known, and `*value` holds the setting. An unset
// "EfileTestMode" gives true with `*value` false; an unset key outside the known list gives false.
bool GetZarvoInternalConfig(const char* key, bool* value) {
  if (value) *value = false;
  if (!key) return false;
  std::string k = key;
  // The two stores are not merged: with a database open, values set in the process map are not
  // consulted.
  if (!kxhost::CurrentDatabase()) {
    auto it = ProcessConfig().find(k);
    if (it != ProcessConfig().end()) {
      if (value) *value = it->second;
      return true;
    }
    return IsKnownSwitch(k);
  }
  std::string text;
  if (LookupConfig(k, &text)) {
    if (value) *value = TextIsTrue(text);
    return true;
  }
  return IsKnownSwitch(k);
}

// Writes to the store that GetZarvoInternalConfig would read at this moment. In the database the
// switch is "1" or "0", which TextIsTrue understands.
void SetZarvoInternalConfig(const char* key, bool value) {
  if (!key) return;
  sqlite3* db = kxhost::CurrentDatabase();
  if (!db) {
    ProcessConfig()[key] = value;
    return;
  }
  try {
    kxhost::Statement q(db, "INSERT OR REPLACE INTO config (key, value) VALUES (?1, ?2)");
    q.Bind(1, key).Bind(2, value ? "1" : "0").Run();
  } catch (const kxhost::DbError&) {
    // The switch keeps its stored value; the caller has no way to act on a failure here.
  }
}

int GetProgramYear(int taxYear, int programKind) {
  // A data folder may file a tax year under another program year: config key
  // "ProgramYear.<programKind>.<taxYear>" holding the year.
  std::string text;
  if (!LookupConfig("ProgramYear." + std::to_string(programKind) + "." + std::to_string(taxYear), &text)) {
    return taxYear;
  }
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  long year = std::strtol(text.c_str(), &end, 10);
  // Only a whole number from 1900 to 9999 is accepted. With "2024" stored under
  // "ProgramYear.2.2023", tax year 2023 gives 2024; "2024x" or an empty text leaves it at 2023.
  if (errno != 0 || end == text.c_str() || *end != '\0' || year < 1900 || year > 9999) return taxYear;
  return static_cast<int>(year);
}

// ---- Small utilities ------------------------------------------------------------------------------

namespace {

// Tries getrandom first and turns to /dev/urandom if that falls short. True means all `length`
// bytes were filled.
bool RandomBytes(unsigned char* out, std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    ssize_t n = getrandom(out + got, length - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == length) return true;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The second source fills the buffer from the start, overwriting what getrandom had delivered.
  got = 0;
  while (got < length) {
    ssize_t n = read(fd, out + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  return got == length;
}

void* g_hostContext = nullptr;

}  // namespace

std::string NewGuid() {
  unsigned char b[16];
  if (!RandomBytes(b, sizeof b)) {
    // Without the kernel's generator, std::random_device is the best source left.
    std::random_device device;
    for (auto& byte : b) byte = static_cast<unsigned char>(device());
  }
  // Keeps the low four bits and sets the high four: 0xab becomes 0x4b, so the third group starts
  // with 4.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  // Replaces the top two bits with 10, so the fourth group starts with 8, 9, a or b: 0xff becomes
  // 0xbf.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3],
                b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

// A null context returns 0 and leaves the one stored earlier in place.
int InitAbeDLL(void* hostContext) {
  if (!hostContext) return 0;
  g_hostContext = hostContext;
  return 1;
}

// Returns 0 when the text fits and kCut when it is cut short or an argument is unusable. With size
// 4 and "abcdef", a count of 6 stores "abc" and returns kCut; a count of 3 stores "abc" and
// returns 0.
int kxstrncpy_s(char* dest, std::size_t size, const char* src, std::size_t count) {
  constexpr int kCut = 22;
  if (!dest || size == 0) return kCut;
  if (!src) {
    dest[0] = '\0';
    return kCut;
  }
  // Looks at no more than `count` bytes, so `src` needs no terminator within them.
  std::size_t n = strnlen(src, count);
  int result = 0;
  if (n > size - 1) {
    n = size - 1;
    result = kCut;
  }
  // The two buffers must not overlap.
  std::memcpy(dest, src, n);
  dest[n] = '\0';
  return result;
}

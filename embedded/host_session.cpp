#include "host_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "client_list.h"
#include "client_model.h"
#include "database.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "schema.h"
#include "setup_file.h"

namespace kxhost {
namespace {

static_assert(kSetupFileSize == setup_file::kFileSize);
static_assert(kMaxDataFolderLength + 1 == setup_file::kDataFolderSize);

// What a path named when it was opened: its device and inode.
struct FileMark {
  dev_t device = 0;
  ino_t inode = 0;
};

bool MarkOf(const std::string& path, FileMark* mark) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *mark = {st.st_dev, st.st_ino};
  return true;
}

struct Session {
  std::string folder;
  std::unique_ptr<Database> db;
  FileMark folderMark, databaseMark;
};

Session& TheSession() {
  static Session session;
  return session;
}

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// The settings file a new data folder starts with: every key commented out with its default, so a
// user sees what can be set and the module's own defaults stay in charge until a line is enabled.
const char* const kDefaultSettings =
    "; Settings of the e-file module for this data folder (docs/settings.md lists every key).\n"
    "; Lines starting with ';' are comments; remove the ';' to change a value from its default.\n"
    "\n"
    "[Hosts]\n"
    "; Host names take host[:port]; the port defaults to 443.\n"
    "; CraProductionHost = localhost:8443\n"
    "; CraTestHost = localhost:8443\n"
    "; CraSignInHost = localhost:8443\n"
    "; AlbertaProductionHost = localhost:8443\n"
    "; AlbertaTestHost = localhost:8443\n"
    "; RevenuQuebecProductionHost = localhost:8443\n"
    "; RevenuQuebecTestHost = localhost:8443\n"
    "; WebBridgeHost = localhost:8443\n"
    "; LocalTestHost = localhost:80\n"
    "\n"
    "[Transport]\n"
    "; CaFile =\n"
    "; TempFolder =\n"
    "; ExchangePauseMs = 2000\n"
    "; HttpTimeoutSeconds = 120\n"
    "; MaxAnswerBytes = 67108864\n"
    "\n"
    "[Codes]\n"
    "; LocalTestCode = R513862\n"
    "; The service namespace bases and the certification codes have built-in defaults as well.\n";

// Moves all `length` bytes at `position` with `transfer` (pread or pwrite), going on after an
// interruption or a short transfer; false when the file ends first or an error stops it.
template <typename Transfer, typename Byte>
bool TransferAll(Transfer transfer, int fd, Byte* p, std::size_t length, off_t position) {
  while (length > 0) {
    ssize_t n = transfer(fd, p, length, position);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<std::size_t>(n);
    position += n;
  }
  return true;
}

bool WriteAll(int fd, const void* data, std::size_t length, off_t position) {
  return TransferAll(pwrite, fd, static_cast<const char*>(data), length, position);
}

bool ReadAll(int fd, void* data, std::size_t length, off_t position) {
  return TransferAll(pread, fd, static_cast<char*>(data), length, position);
}

void PutText(unsigned char* image, std::size_t offset, std::size_t size, const std::string& text) {
  std::memset(image + offset, 0, size);
  std::memcpy(image + offset, text.data(), std::min(text.size(), size));
}

void PutInt16(unsigned char* image, std::size_t offset, int value) {
  auto v = static_cast<uint16_t>(static_cast<int16_t>(value));
  image[offset] = static_cast<unsigned char>(v & 0xff);
  image[offset + 1] = static_cast<unsigned char>(v >> 8);
}

int GetInt16(const unsigned char* image, std::size_t offset) {
  auto v = static_cast<uint16_t>(image[offset] | (image[offset + 1] << 8));
  return static_cast<int16_t>(v);
}

std::string GetText(const unsigned char* image, std::size_t offset, std::size_t size) {
  const char* p = reinterpret_cast<const char*>(image + offset);
  return std::string(p, strnlen(p, size));
}

// Sample e-file setup records for a new data folder. They transmit nothing (auto 0: files only), so a
// fresh folder can never send anything to an authority until the user or a fixture sets it up.
void AddSampleSetupRecords(sqlite3* db, int programKind) {
  Statement q(db,
              "INSERT OR IGNORE INTO efile_setup (program_kind, record_no, prep_number, prep_password, "
              "transmitter_number, carrier_nui, carrier_node, carrier_type, correct_setup, auto_transmit, isa) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, 0, 1)");
  q.Bind(1, programKind).Bind(2, 0).Bind(3, "SAMPLE01").Bind(4, "sample").Bind(5, "SAMPLE01");
  q.Bind(6, "SAMPLENUI").Bind(7, "SAMPLENODE").Bind(8, programKind == 1 ? 10 : 1).Run();
  q.Reset();
  q.Bind(2, 1).Bind(8, 8).Run();
}

bool OpenDatabase(const std::string& folder, bool create, std::unique_ptr<Database>* out, std::string* error) {
  try {
    auto db = Database::Open(folder + kDatabaseFileName, create);
    EnsureSchema(db->Handle());
    EnsureClientListTables(db->Handle());
    *out = std::move(db);
    return true;
  } catch (const DbError& e) {
    SetError(error, e.what());
    return false;
  }
}

bool WriteDataFolderField(const std::string& folder, std::string* error) {
  const std::string path = folder + kSetupFileName;
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    SetError(error, "cannot open " + path + ": " + std::strerror(errno));
    return false;
  }
  unsigned char field[setup_file::kDataFolderSize] = {};
  PutText(field, 0, sizeof field, folder);
  const bool ok = WriteAll(fd, field, sizeof field, setup_file::kDataFolderOffset) && fsync(fd) == 0;
  if (!ok) SetError(error, "cannot write " + path + ": " + std::strerror(errno));
  close(fd);
  return ok;
}

// Opens the folder's database and makes the folder current. The module takes its data folder from the
// setup file, so a folder that was copied or moved still names its old place there: the setup file is
// repointed to this folder first, and a folder whose path the setup file cannot hold is refused, so
// nothing ever works on two folders at once.
bool OpenFolder(const std::string& folder, bool create, std::string* repointedFrom, std::string* error) {
  if (repointedFrom) repointedFrom->clear();
  // Another local user who can write the folder or its settings could name the host that receives
  // the office's returns and credentials, or plant an answer in E_IN: such a folder is not used.
  std::string unsafe;
  if (!kx::platform::CheckPrivatePath(folder, &unsafe) ||
      !kx::platform::CheckPrivatePath(folder + kx::platform::kSettingsFileName, &unsafe)) {
    SetError(error, unsafe);
    return false;
  }
  std::string named;
  if (!SetupFileDataFolder(folder, &named, error)) return false;
  if (named != folder) {
    if (folder.size() > kMaxDataFolderLength) {
      SetError(error, "the setup file of " + folder + " names the data folder " + named + ", and this folder's path is "
                          "longer than " + std::to_string(kMaxDataFolderLength) +
                          " characters, which the setup file cannot hold; nothing was changed");
      return false;
    }
    if (!WriteDataFolderField(folder, error)) return false;
    if (repointedFrom) *repointedFrom = named;
  }
  std::unique_ptr<Database> db;
  if (!OpenDatabase(folder, create, &db, error)) return false;
  Session& s = TheSession();
  if (s.db) CommitCarriedBeforeClose(nullptr);
  s.db = std::move(db);
  s.folder = folder;
  MarkOf(folder, &s.folderMark);
  MarkOf(folder + kDatabaseFileName, &s.databaseMark);
  return true;
}

}  // namespace

bool InitDataFolder(const std::string& dataFolder, const SetupValues& values, std::string* error) {
  std::string folder = model::NormalizeFolder(dataFolder);
  if (folder.empty()) {
    SetError(error, "no data folder given");
    return false;
  }
  if (folder.size() > kMaxDataFolderLength) {
    SetError(error, "the data folder path " + folder + " is longer than " + std::to_string(kMaxDataFolderLength) +
                        " characters, which the setup file cannot hold");
    return false;
  }
  // A folder that other users can write is refused before anything is put into it.
  std::string unsafe;
  if (!kx::platform::CheckPrivatePath(folder, &unsafe)) {
    SetError(error, unsafe);
    return false;
  }
  // The per-program folders are named after the program number, which is 5013 for partnerships.
  const char* const programs[] = {"T1", "T2", "T3", "T5013"};
  std::vector<std::string> folders = {folder, folder + "E_OUT", folder + "E_IN"};
  for (const char* program : programs) {
    folders.push_back(folder + program + "/" + std::to_string(values.taxYear));
  }
  for (const auto& f : folders) {
    if (!kx::platform::MakeDirectories(f)) {
      SetError(error, "cannot create the folder " + f);
      return false;
    }
  }
  if (!kx::platform::FileExists(folder + kSetupFileName) && !WriteSetupValues(folder, values, error)) return false;
  std::string settingsPath = folder + kx::platform::kSettingsFileName;
  if (!kx::platform::FileExists(settingsPath)) {
    try {
      kx::platform::WriteFileAtomic(settingsPath, kDefaultSettings, kSettingsFileMode);
    } catch (const kx::platform::FileError& e) {
      SetError(error, e.what());
      return false;
    }
  }
  if (!OpenFolder(folder, true, nullptr, error)) return false;
  try {
    AddSampleSetupRecords(CurrentDatabase(), values.programKind);
  } catch (const DbError& e) {
    SetError(error, e.what());
    return false;
  }
  return true;
}

bool OpenDataFolder(const std::string& dataFolder, std::string* error, std::string* repointedFrom) {
  std::string folder = model::NormalizeFolder(dataFolder);
  if (folder.empty() || !kx::platform::DirectoryExists(folder)) {
    SetError(error, "the data folder " + dataFolder + " does not exist");
    return false;
  }
  // Only a folder that `init` made is opened; anything else is left exactly as it is.
  if (!IsDataFolder(folder)) {
    SetError(error, folder + " is not a data folder (no " + std::string(kDatabaseFileName) + " and " + kSetupFileName +
                        "; kxefile init makes one)");
    return false;
  }
  return OpenFolder(folder, false, repointedFrom, error);
}

bool IsDataFolder(const std::string& dataFolder) {
  const std::string folder = model::NormalizeFolder(dataFolder);
  return !folder.empty() && kx::platform::FileExists(folder + kDatabaseFileName) &&
         kx::platform::FileExists(folder + kSetupFileName);
}

bool SetupFileDataFolder(const std::string& dataFolder, std::string* named, std::string* error) {
  const std::string path = model::NormalizeFolder(dataFolder) + kSetupFileName;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, "cannot open " + path + ": " + std::strerror(errno));
    return false;
  }
  unsigned char field[setup_file::kDataFolderSize] = {};
  const bool ok = ReadAll(fd, field, sizeof field, setup_file::kDataFolderOffset);
  close(fd);
  if (!ok) {
    SetError(error, path + " is shorter than " + std::to_string(kSetupFileSize) + " bytes");
    return false;
  }
  *named = GetText(field, 0, sizeof field);
  return true;
}

bool DataFolderUnchanged(std::string* error) {
  const Session& s = TheSession();
  if (!s.db) {
    SetError(error, "no data folder is open");
    return false;
  }
  FileMark folder, database;
  if (!MarkOf(s.folder, &folder)) {
    SetError(error, "the data folder " + s.folder + " is gone (moved away or deleted) since it was opened");
    return false;
  }
  if (folder.device != s.folderMark.device || folder.inode != s.folderMark.inode || !MarkOf(s.folder + kDatabaseFileName, &database) ||
      database.device != s.databaseMark.device || database.inode != s.databaseMark.inode) {
    SetError(error, "the data folder " + s.folder + " was replaced by another since it was opened");
    return false;
  }
  return true;
}

void CloseDataFolder() {
  Session& s = TheSession();
  // A failed commit here loses only what the carried unit's durable copy (a result file in E_IN)
  // repairs on the next run, as a crash would.
  if (s.db) CommitCarriedBeforeClose(nullptr);
  s.db.reset();
  s.folder.clear();
}

const std::string& CurrentDataFolder() { return TheSession().folder; }

sqlite3* CurrentDatabase() {
  Session& s = TheSession();
  return s.db ? s.db->Handle() : nullptr;
}

std::string SetupFilePath() {
  const std::string& folder = CurrentDataFolder();
  return folder.empty() ? std::string() : folder + kSetupFileName;
}

bool WriteSetupValues(const std::string& dataFolder, const SetupValues& values, std::string* error) {
  std::string folder = model::NormalizeFolder(dataFolder);
  if (folder.empty() || folder.size() > kMaxDataFolderLength) {
    SetError(error, "the data folder path does not fit the setup file");
    return false;
  }
  std::string path = folder + kSetupFileName;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetError(error, "cannot open " + path + ": " + std::strerror(errno));
    return false;
  }
  // Fields are patched in place, never by replacing the file: the module may hold the file open
  // across batches and must see the new values through its own handle.
  unsigned char image[setup_file::kFileSize] = {};
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (ok && st.st_size < static_cast<off_t>(sizeof image)) ok = ftruncate(fd, sizeof image) == 0;
  if (ok) ok = ReadAll(fd, image, sizeof image, 0);
  if (ok) {
    PutText(image, setup_file::kUserCodeOffset, setup_file::kUserCodeSize, values.userCode);
    image[setup_file::kLanguageOffset] = static_cast<unsigned char>(values.language);
    image[setup_file::kProgramKindOffset] = static_cast<unsigned char>(static_cast<signed char>(values.programKind));
    PutInt16(image, setup_file::kTaxYearOffset, values.taxYear);
    PutInt16(image, setup_file::kSecondaryYearOffset, values.secondaryYear);
    PutText(image, setup_file::kDataFolderOffset, setup_file::kDataFolderSize, folder);
    PutText(image, setup_file::kTransmissionPrefixOffset, setup_file::kTransmissionPrefixSize,
            values.transmissionPrefix.substr(0, setup_file::kTransmissionPrefixSize - 1));
    image[setup_file::kPartnershipTypeOffset] = values.partnershipType;
    ok = WriteAll(fd, image, sizeof image, 0);
  }
  if (!ok) SetError(error, "cannot write " + path + ": " + std::strerror(errno));
  close(fd);
  return ok;
}

bool ReadSetupValues(const std::string& dataFolder, SetupValues* values, std::string* error) {
  std::string path = model::NormalizeFolder(dataFolder) + kSetupFileName;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, "cannot open " + path + ": " + std::strerror(errno));
    return false;
  }
  unsigned char image[setup_file::kFileSize] = {};
  bool ok = ReadAll(fd, image, sizeof image, 0);
  close(fd);
  if (!ok) {
    SetError(error, path + " is shorter than " + std::to_string(sizeof image) + " bytes");
    return false;
  }
  if (values) {
    values->userCode = GetText(image, setup_file::kUserCodeOffset, setup_file::kUserCodeSize);
    values->language = static_cast<char>(image[setup_file::kLanguageOffset]);
    values->programKind = static_cast<signed char>(image[setup_file::kProgramKindOffset]);
    values->taxYear = GetInt16(image, setup_file::kTaxYearOffset);
    values->secondaryYear = GetInt16(image, setup_file::kSecondaryYearOffset);
    values->transmissionPrefix =
        GetText(image, setup_file::kTransmissionPrefixOffset, setup_file::kTransmissionPrefixSize);
    values->partnershipType = image[setup_file::kPartnershipTypeOffset];
  }
  return true;
}

bool CreateClient(long familyId, long clientId, int programKind, int taxYear, const std::string& firstName,
                  const std::string& lastName) {
  sqlite3* db = CurrentDatabase();
  if (!db) return false;
  try {
    Transaction tx(db);
    if (!model::InsertClient(db, familyId, clientId, programKind, taxYear, 0)) return false;
    // The names are the client's identification keywords, which the client row follows.
    model::PlainKeywordWriter plain(db, familyId, clientId);
    if (!firstName.empty()) plain.Set(kKeywordFirstName, firstName);
    if (!lastName.empty()) plain.Set(kKeywordLastName, lastName);
    tx.Commit();
    return true;
  } catch (const DbError&) {
    return false;
  }
}

bool ClientExists(long familyId, long clientId) {
  sqlite3* db = CurrentDatabase();
  if (!db) return false;
  try {
    return model::ClientExists(db, familyId, clientId);
  } catch (const DbError&) {
    return false;
  }
}

std::size_t FirstMissingClient(const std::vector<std::pair<long, long>>& clients) {
  sqlite3* db = CurrentDatabase();
  if (!db) return 0;
  ReadUnit unit(db);
  std::size_t i = 0;
  try {
    for (; i < clients.size(); ++i)
      if (!model::ClientExists(db, clients[i].first, clients[i].second)) break;
  } catch (const DbError&) {
    // The client being read when the folder failed counts as missing.
  }
  return i;
}

}  // namespace kxhost

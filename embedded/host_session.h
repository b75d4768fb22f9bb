// The embedded host's data folder: the suite services of src/host/ work on the data folder that is
// open here. One data folder is open at a time in a process (the suite has one current data folder).
//
// A data folder holds:
//   kxhost.db      the host database (clients, keywords, setup records, audit trail, ...)
//   kxsetup.gbl    the global setup file, read by byte position
//   kxwefile.conf  settings (INI)
//   E_OUT/, E_IN/  outgoing and incoming files; T<n>/ per-program folders
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace kxhost {

inline constexpr const char* kDatabaseFileName = "kxhost.db";
inline constexpr const char* kSetupFileName = "kxsetup.gbl";
inline constexpr std::size_t kSetupFileSize = 8704;  // the module reads up to byte 8,695
// The settings file is private, like the database: it names the local test code and may hold others.
inline constexpr unsigned kSettingsFileMode = 0600;

// Values of the global setup file that a new data folder starts with.
struct SetupValues {
  std::string userCode = "DEMO";
  char language = 'E';
  int programKind = 1;
  int taxYear = 2024;
  int secondaryYear = 2024;
  std::string transmissionPrefix = "00000";
  unsigned char partnershipType = 0;  // byte 5773
};

// Creates a data folder (folders, setup file, settings file, database) unless it exists, and opens
// it. Existing files are left as they are. False with *error set on failure.
bool InitDataFolder(const std::string& dataFolder, const SetupValues& values, std::string* error);

// Opens an existing data folder and makes it current. A folder that is not a data folder (IsDataFolder)
// is refused and left untouched. When the folder's setup file names another folder (the folder was
// copied or moved) the setup file is repointed to this one and *repointedFrom (when given) receives
// the folder it named; when this folder's path does not fit the setup file the open is refused. So the
// module, which takes its folder from the setup file, always works on the folder opened here.
bool OpenDataFolder(const std::string& dataFolder, std::string* error, std::string* repointedFrom = nullptr);
// True when the folder holds a host database and a global setup file, as `InitDataFolder` makes them.
bool IsDataFolder(const std::string& dataFolder);
// The data folder that the folder's setup file names. False with *error when it cannot be read.
bool SetupFileDataFolder(const std::string& dataFolder, std::string* named, std::string* error);
// For a program that keeps a data folder open for long (the desk): true while the folder's path
// still names the folder and the database that were opened. False with *error when the folder was
// moved away, deleted or replaced by another since: its old place must then not be written (which
// would make a new, empty folder there) nor its database mixed with the one now at that path.
bool DataFolderUnchanged(std::string* error);
// Closing commits a unit still carried (CHostUnit::CommitWithNext) first.
void CloseDataFolder();
// Commits a carried unit with its failure callback dropped (for closing, when what it reports to may
// be gone). False with *error when the commit failed.
bool CommitCarriedBeforeClose(std::string* error);

// The current data folder, ending with '/'; empty when none is open.
const std::string& CurrentDataFolder();
// The open database of the current data folder; null when none is open.
sqlite3* CurrentDatabase();

// Path of the current data folder's global setup file (empty when none is open).
std::string SetupFilePath();
// Writes the values into the setup file at their positions (the file is created at full size).
bool WriteSetupValues(const std::string& dataFolder, const SetupValues& values, std::string* error);
// Reads the values back from the setup file of `dataFolder`. False with *error when the file is
// missing or shorter than kSetupFileSize.
bool ReadSetupValues(const std::string& dataFolder, SetupValues* values, std::string* error);

// The longest data folder path (with its final '/') that the setup file can hold: its field is 64
// bytes and readers expect a terminator inside it. InitDataFolder refuses longer paths.
inline constexpr std::size_t kMaxDataFolderLength = 63;

// Keywords that carry a client's identification. The client row's name and SIN columns follow them:
// whatever writes these keywords (updaters, fixtures) also updates the client row.
inline constexpr int kKeywordFirstName = 105;
inline constexpr int kKeywordLastName = 106;
inline constexpr int kKeywordSin = 107;

// Adds a family and a client to the current data folder (fixtures, tests). Returns false when the
// client exists already.
bool CreateClient(long familyId, long clientId, int programKind, int taxYear, const std::string& firstName,
                  const std::string& lastName);
bool ClientExists(long familyId, long clientId);
// The index of the first of `clients` (family, client) that does not exist (or cannot be read), or
// clients.size() when all do. One read of the folder for all of them, not one per client.
std::size_t FirstMissingClient(const std::vector<std::pair<long, long>>& clients);

}  // namespace kxhost

/*
 * Keeps the desk's accounts and audit trail in a SQLite database inside a data folder, and runs
 * the user and audit commands on top of it. DeskStore is the storage half: Open prepares the file
 * and tables, and Add, Remove and SetPassword each change an account and write the matching audit
 * row in one transaction. Passwords are stored only as argon2id hashes, which Check verifies at
 * sign-in. The command half registers the options, then each Run function opens the store through
 * OpenFor and turns the result into text or JSON and an exit code. Commands that take a password
 * read it only after the name and folder are accepted, and wipe their copy after use.
 */
#include "serve_accounts.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "database.h"
#include "host_session.h"
#include "output.h"

namespace kxefile {

const char* RoleName(Role role) {
  switch (role) {
    case Role::Viewer: return "viewer";
    case Role::Preparer: return "preparer";
    case Role::Administrator: return "administrator";
  }
  // Reached only by a value outside the enum, which gets the least role's name, in line with
  // StoredRole.
  return "viewer";
}

// Compares against RoleName, so the spellings live in one place. The match is exact and
// case-sensitive: "Viewer" fails, and on failure *role keeps its old value.
bool ParseRole(const std::string& text, Role* role) {
  for (Role r : {Role::Viewer, Role::Preparer, Role::Administrator})
    if (text == RoleName(r)) {
      *role = r;
      return true;
    }
  return false;
}

// Accepts 1 to 64 bytes, so "j.doe@desk" passes while "", "j doe" and "a:b" do not. The colon
// matters: LocalUser's "local:" names in the audit trail can never equal an account name accepted
// here.
bool ValidAccountName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  // Taken as unsigned char because isalnum is undefined for negative values, which bytes above 127
  // would be where char is signed.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != '@') return false;
  return true;
}

// The connection shared by every method of a store, plus a hash that Check creates the first time
// it meets an unknown name and then keeps for the store's lifetime.
struct DeskStore::Impl {
  std::unique_ptr<kxhost::Database> db;
  std::string dummyHash;  // what a name without an account is checked against
};

namespace {

// A role as the accounts table stores it (the enum's value); an unknown number reads as the least role.
Role StoredRole(int64_t number) {
  // 3 and 2 map to their roles; 1, 0 or, say, 7 all read as Viewer, so a damaged row can never
  // grant more rights.
  return number == 3 ? Role::Administrator : number == 2 ? Role::Preparer : Role::Viewer;
}

// Run at each Open, hence IF NOT EXISTS. AUTOINCREMENT keeps audit ids from being used twice, so
// the ids keep giving the order of writing.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  name     TEXT PRIMARY KEY,
  role     INTEGER NOT NULL,
  hash     TEXT NOT NULL,
  created  INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS audit (
  id      INTEGER PRIMARY KEY AUTOINCREMENT,
  time    INTEGER NOT NULL,
  user    TEXT NOT NULL,
  action  TEXT NOT NULL
);
)sql";

// argon2id at libsodium's interactive limits (64 MiB, a fraction of a second): a sign-in must stay
// quick on an office server, and the memory cost is what makes guessing on other hardware expensive.
bool Hash(const std::string& password, std::string* hash) {
  // Receives a self-contained, null-terminated string holding the algorithm, limits, salt and
  // hash. Verifying needs nothing else, so older hashes stay valid if the limits used here change.
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return false;
  *hash = out;
  return true;
}

}  // namespace

// Order matters: the library is started before any hashing, and the file is made private before
// SQLite touches it. Returns null with *error set at the first step that fails.
std::unique_ptr<DeskStore> DeskStore::Open(const std::string& dataFolder, std::string* error) {
  // sodium_init returns 1 when the library is already running, so only a negative value is a
  // failure and opening a second store is fine.
  if (sodium_init() < 0) {
    *error = "the password library could not start";
    return nullptr;
  }
  std::string folder = dataFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const std::string path = folder + kDeskDatabaseFileName;
  // Made 0600 before SQLite opens it, so the hashes are never readable by others, not even briefly.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // The mode given to open applies only to a file it creates; this brings an existing database to
  // 0600 as well. A file whose mode cannot be set is refused.
  const bool modeSet = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  if (!modeSet) {
    *error = "cannot make " + path + " private: " + std::strerror(errno);
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  try {
    impl->db = kxhost::Database::Open(path, true);
    impl->db->Exec(kSchema);
  } catch (const kxhost::DbError& e) {
    *error = path + ": " + e.what();
    return nullptr;
  }
  // The raw Impl passes to the DeskStore, whose destructor deletes it.
  return std::unique_ptr<DeskStore>(new DeskStore(impl.release()));
}

// Defined here, where Impl is a complete type and can be deleted.
DeskStore::~DeskStore() { delete impl_; }

bool DeskStore::Add(const std::string& name, Role role, const std::string& password, const std::string& by,
                    std::string* error) {
  // Hashing comes before the transaction because it is slow on purpose, and the database should
  // not be held meanwhile.
  std::string hash;
  if (!Hash(password, &hash)) {
    *error = "the password could not be hashed (out of memory?)";
    return false;
  }
  try {
    kxhost::Transaction tx(impl_->db->Handle());
    {
      // Looked up first so that a duplicate gets a readable message instead of a constraint error.
      // The inner block ends this statement before the insert and the commit.
      kxhost::Statement exists(impl_->db->Handle(), "SELECT 1 FROM accounts WHERE name = ?1");
      exists.Bind(1, name);
      if (exists.Step()) {
        *error = "there is an account " + name + " already";
        return false;
      }
    }
    kxhost::Statement q(impl_->db->Handle(), "INSERT INTO accounts (name, role, hash, created) VALUES (?1, ?2, ?3, ?4)");
    q.Bind(1, name).Bind(2, static_cast<int>(role)).Bind(3, hash).Bind(4, static_cast<int64_t>(std::time(nullptr))).Run();
    // Record writes on the same connection and so inside this transaction. If it fails, the return
    // skips Commit: no account is added without its audit row.
    if (!Record(by, "added account " + name + " (" + RoleName(role) + ")", error)) return false;
    tx.Commit();
    return true;
  } catch (const kxhost::DbError& e) {
    *error = e.what();
    return false;
  }
}

bool DeskStore::Remove(const std::string& name, const std::string& by, std::string* error) {
  try {
    kxhost::Transaction tx(impl_->db->Handle());
    kxhost::Statement q(impl_->db->Handle(), "DELETE FROM accounts WHERE name = ?1");
    q.Bind(1, name).Run();
    // Zero changed rows means the name did not exist. This must be read before Record, whose own
    // INSERT would replace the count. RunUserRemove recognises the message by its "no account"
    // beginning.
    if (impl_->db->Changes() == 0) {
      *error = "no account " + name;
      return false;
    }
    if (!Record(by, "removed account " + name, error)) return false;
    tx.Commit();
    return true;
  } catch (const kxhost::DbError& e) {
    *error = e.what();
    return false;
  }
}

// Works like Remove: hash first, then update, change count, audit row and commit. RoleOf's stamp
// for the account changes with the new hash.
bool DeskStore::SetPassword(const std::string& name, const std::string& password, const std::string& by,
                            std::string* error) {
  std::string hash;
  if (!Hash(password, &hash)) {
    *error = "the password could not be hashed (out of memory?)";
    return false;
  }
  try {
    kxhost::Transaction tx(impl_->db->Handle());
    kxhost::Statement q(impl_->db->Handle(), "UPDATE accounts SET hash = ?2 WHERE name = ?1");
    q.Bind(1, name).Bind(2, hash).Run();
    // Read before Record's INSERT changes the count; RunUserPasswd depends on the beginning of
    // this message for its exit code.
    if (impl_->db->Changes() == 0) {
      *error = "no account " + name;
      return false;
    }
    if (!Record(by, "changed the password of " + name, error)) return false;
    tx.Commit();
    return true;
  } catch (const kxhost::DbError& e) {
    *error = e.what();
    return false;
  }
}

bool DeskStore::List(std::vector<Account>* accounts, std::string* error) {
  // Cleared up front so old content never mixes with new; after a failure part way through, the
  // list may hold only some of the accounts.
  accounts->clear();
  try {
    kxhost::Statement q(impl_->db->Handle(), "SELECT name, role, created FROM accounts ORDER BY name");
    while (q.Step()) {
      Account a;
      a.name = q.ColumnText(0);
      a.role = StoredRole(q.ColumnInt(1));
      a.created = static_cast<std::time_t>(q.ColumnInt(2));
      accounts->push_back(std::move(a));
    }
    return true;
  } catch (const kxhost::DbError& e) {
    *error = e.what();
    return false;
  }
}

// Returns false both for a missing account and for a database error; only the error is also
// reported on stderr. *role and *stamp are written only when a row was found, and stamp may be
// null.
bool DeskStore::RoleOf(const std::string& name, Role* role, std::string* stamp) {
  try {
    kxhost::Statement q(impl_->db->Handle(), "SELECT role, hash FROM accounts WHERE name = ?1");
    q.Bind(1, name);
    if (!q.Step()) return false;
    const int64_t n = q.ColumnInt(0);
    // The hash carries its own random salt: a new password always gives a new one.
    if (stamp) *stamp = q.ColumnText(1);
    *role = StoredRole(n);
    return true;
  } catch (const kxhost::DbError& e) {
    std::fprintf(stderr, "kxefile serve: the accounts cannot be read: %s\n", e.what());
    return false;
  }
}

bool DeskStore::CountAdministrators(int* count, std::string* error) {
  std::vector<Account> accounts;
  if (!List(&accounts, error)) return false;
  *count = 0;
  // Each comparison adds 1 or 0. *count is left untouched when List fails.
  for (const Account& a : accounts) *count += a.role == Role::Administrator;
  return true;
}

// False covers an unknown name, a wrong password and an unreadable database alike, and *role is
// set only on success.
bool DeskStore::Check(const std::string& name, const std::string& password, Role* role) {
  std::string hash;
  int64_t roleNumber = 0;
  try {
    kxhost::Statement q(impl_->db->Handle(), "SELECT hash, role FROM accounts WHERE name = ?1");
    q.Bind(1, name);
    if (q.Step()) {
      hash = q.ColumnText(0);
      roleNumber = q.ColumnInt(1);
    }
  } catch (const kxhost::DbError& e) {
    std::fprintf(stderr, "kxefile serve: the accounts cannot be read: %s\n", e.what());
    return false;
  }
  // No row was found. A hash is still verified, so that an unknown name costs the same slow work
  // as a wrong password and the response time does not tell which names exist.
  if (hash.empty()) {
    if (impl_->dummyHash.empty()) {
      // The dummy is the hash of 16 random bytes, made once with the same limits as real accounts
      // so that verifying it takes comparable time.
      unsigned char random[16];
      randombytes_buf(random, sizeof random);
      Hash(std::string(reinterpret_cast<char*>(random), sizeof random), &impl_->dummyHash);
    }
    // The outcome makes no difference, since both paths refuse; the call is here for the time it
    // takes.
    if (crypto_pwhash_str_verify(impl_->dummyHash.c_str(), password.data(), password.size()) == 0) return false;
    return false;
  }
  // Verification reads the salt and limits out of the stored string and returns 0 only on a match.
  if (crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) != 0) return false;
  *role = StoredRole(roleNumber);
  return true;
}

// Joins whatever transaction is open on the connection, as in Add, Remove and SetPassword; called
// outside one, the row is committed by itself.
bool DeskStore::Record(const std::string& user, const std::string& action, std::string* error) {
  try {
    kxhost::Statement q(impl_->db->Handle(), "INSERT INTO audit (time, user, action) VALUES (?1, ?2, ?3)");
    q.Bind(1, static_cast<int64_t>(std::time(nullptr))).Bind(2, user).Bind(3, action).Run();
    return true;
  } catch (const kxhost::DbError& e) {
    *error = std::string("the audit trail cannot be written: ") + e.what();
    return false;
  }
}

bool DeskStore::Audit(std::vector<AuditEntry>* entries, std::string* error) {
  entries->clear();
  try {
    // Ordered by id rather than time, so entries stay in the order written even if the server's
    // clock was set back.
    kxhost::Statement q(impl_->db->Handle(), "SELECT id, time, user, action FROM audit ORDER BY id");
    while (q.Step()) {
      AuditEntry e;
      e.id = q.ColumnInt(0);
      e.time = static_cast<std::time_t>(q.ColumnInt(1));
      e.user = q.ColumnText(2);
      e.action = q.ColumnText(3);
      entries->push_back(std::move(e));
    }
    return true;
  } catch (const kxhost::DbError& e) {
    *error = e.what();
    return false;
  }
}

namespace {

// Who ran an accounts command on the server: its login name, so the trail tells the desk's users
// from the people at the server's keyboard.
std::string LocalUser() {
  // Uses the effective user. Without a passwd entry the number stands in, for example
  // "local:1000".
  const passwd* pw = getpwuid(geteuid());
  return std::string("local:") + (pw && pw->pw_name ? pw->pw_name : std::to_string(geteuid()));
}

// getline removes only the '\n', so a password file with Windows line ends gives "secret\r"; this
// makes it "secret", the same as when typed.
std::string WithoutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// Prompts on stderr, leaving standard output to the command's result. If the terminal settings
// cannot be read, the line is read without changing echo.
bool ReadTerminalLine(const char* prompt, std::string* line) {
  std::fprintf(stderr, "%s", prompt);
  std::fflush(stderr);
  termios before{};
  const bool quiet = tcgetattr(STDIN_FILENO, &before) == 0;
  if (quiet) {
    termios noEcho = before;
    // Only ECHO is cleared, so backspace and line editing still work. TCSAFLUSH also drops
    // anything typed before the prompt.
    noEcho.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &noEcho);
  }
  const bool ok = static_cast<bool>(std::getline(std::cin, *line));
  if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
  // The user's Enter was not echoed either, so the cursor is moved to a new line here.
  std::fprintf(stderr, "\n");
  return ok;
}

// The password from --password-file (its first line) or standard input, never the command line,
// where every local user could read it in the process list. Typed at a terminal it is asked twice.
bool ReadPassword(const UserOptions& options, std::string* password, std::string* error) {
  std::string line;
  if (!options.passwordFile.empty()) {
    std::ifstream in(options.passwordFile, std::ios::binary);
    if (!in || !std::getline(in, line)) {
      *error = "cannot read a password from " + options.passwordFile;
      return false;
    }
  } else if (isatty(STDIN_FILENO)) {
    std::string again;
    if (!ReadTerminalLine("Password: ", &line) || !ReadTerminalLine("Password again: ", &again)) {
      *error = "no password was given";
      return false;
    }
    if (line != again) {
      sodium_memzero(again.data(), again.size());
      *error = "the two passwords differ";
      return false;
    }
    sodium_memzero(again.data(), again.size());
  } else if (!std::getline(std::cin, line)) {
    *error = "no password on standard input";
    return false;
  }
  *password = WithoutLineEnd(std::move(line));
  // Applies to all three sources, so an empty line is refused here too. The rejected text is wiped
  // before returning.
  if (password->size() < kMinPasswordLength) {
    sodium_memzero(password->data(), password->size());
    *error = "a password has at least " + std::to_string(kMinPasswordLength) + " characters";
    return false;
  }
  return true;
}

// Prints the reason itself; callers only have to return kExitCannotOpen on null. The folder check
// comes first because DeskStore::Open would create a database in any writable directory.
std::unique_ptr<DeskStore> OpenFor(const std::string& folder, const char* command) {
  if (!kxhost::IsDataFolder(folder)) {
    ErrorLine(folder + " is not a data folder (kxefile init makes one)");
    return nullptr;
  }
  std::string error;
  auto store = DeskStore::Open(folder, &error);
  if (!store) ErrorLine(std::string(command) + ": " + error);
  return store;
}

// Returns -1 for an acceptable name, otherwise the usage exit code; callers therefore test for >=
// 0, as 0 and up are exit codes.
int CheckName(const UserOptions& options, const char* command) {
  if (!ValidAccountName(options.name))
    return UsageError(command, "an account name is 1 to 64 letters, digits, '.', '-', '_' or '@', not \"" +
                                   options.name + "\"");
  return -1;
}

}  // namespace

// The subcommands write into one shared options object, which CLI11 holds by reference, so it must
// outlive parsing. The returned pointers let the caller see which command was chosen.
UserCommands AddUserCommands(CLI::App& app, UserOptions& options) {
  auto* user = app.add_subcommand("user", "the desk's accounts for the office network");
  // Exactly one of the subcommands must be given; a bare "user" is a usage error.
  user->require_subcommand(1);
  auto passwordFile = [&options](CLI::App* cmd) {
    cmd->add_option("--password-file", options.passwordFile,
                    "read the password from this file's first line (default: standard input)");
  };
  UserCommands cmds{};
  cmds.add = user->add_subcommand("add", "add an account; the password is read from standard input");
  cmds.add->add_option("DIR", options.folder, "data folder")->required();
  cmds.add->add_option("NAME", options.name, "the account's name")->required();
  cmds.add->add_option("--role", options.role, "viewer, preparer or administrator")
      ->required()
      ->check(CLI::IsMember({"viewer", "preparer", "administrator"}));
  passwordFile(cmds.add);
  cmds.remove = user->add_subcommand("remove", "remove an account");
  cmds.remove->add_option("DIR", options.folder, "data folder")->required();
  cmds.remove->add_option("NAME", options.name, "the account's name")->required();
  cmds.passwd = user->add_subcommand("passwd", "give an account a new password, read from standard input");
  cmds.passwd->add_option("DIR", options.folder, "data folder")->required();
  cmds.passwd->add_option("NAME", options.name, "the account's name")->required();
  passwordFile(cmds.passwd);
  cmds.list = user->add_subcommand("list", "list the accounts and their roles");
  cmds.list->add_option("DIR", options.folder, "data folder")->required();
  cmds.list->add_flag("--json", options.json, "JSON instead of text");
  // Attached to app rather than to user, so it is called as "kxefile audit DIR".
  cmds.audit = app.add_subcommand("audit", "what the desk's users and the accounts commands changed, by whom and when");
  cmds.audit->add_option("DIR", options.folder, "data folder")->required();
  cmds.audit->add_flag("--json", options.json, "JSON instead of text");
  return cmds;
}

int RunUserAdd(const UserOptions& options) {
  if (const int bad = CheckName(options, "user add"); bad >= 0) return bad;
  Role role = Role::Viewer;
  // The result can be ignored because the --role option admits only the three names ParseRole
  // knows.
  ParseRole(options.role, &role);
  auto store = OpenFor(options.folder, "user add");
  if (!store) return kExitCannotOpen;
  std::string password, error;
  if (!ReadPassword(options, &password, &error)) return Fail(kExitUsage, "user add: " + error);
  const bool added = store->Add(options.name, role, password, LocalUser(), &error);
  // Wiped before the result is looked at, so success and failure both clear it.
  sodium_memzero(password.data(), password.size());
  if (!added) return Fail(kExitIncomplete, "user add: " + error);
  std::printf("added %s (%s)\n", options.name.c_str(), RoleName(role));
  return kExitOk;
}

int RunUserRemove(const UserOptions& options) {
  if (const int bad = CheckName(options, "user remove"); bad >= 0) return bad;
  auto store = OpenFor(options.folder, "user remove");
  if (!store) return kExitCannotOpen;
  std::string error;
  // A missing account and a failed write both return false; the start of the message tells them
  // apart, so its wording in DeskStore::Remove decides the exit code.
  if (!store->Remove(options.name, LocalUser(), &error))
    return Fail(error.rfind("no account", 0) == 0 ? kExitNotFound : kExitIncomplete, "user remove: " + error);
  std::printf("removed %s\n", options.name.c_str());
  return kExitOk;
}

int RunUserPasswd(const UserOptions& options) {
  if (const int bad = CheckName(options, "user passwd"); bad >= 0) return bad;
  auto store = OpenFor(options.folder, "user passwd");
  if (!store) return kExitCannotOpen;
  std::string password, error;
  // Asked for only once the folder has opened. Whether the account exists is not known until
  // SetPassword runs, after the password was entered.
  if (!ReadPassword(options, &password, &error)) return Fail(kExitUsage, "user passwd: " + error);
  const bool set = store->SetPassword(options.name, password, LocalUser(), &error);
  sodium_memzero(password.data(), password.size());
  if (!set)
    return Fail(error.rfind("no account", 0) == 0 ? kExitNotFound : kExitIncomplete, "user passwd: " + error);
  std::printf("new password for %s\n", options.name.c_str());
  return kExitOk;
}

int RunUserList(const UserOptions& options) {
  auto store = OpenFor(options.folder, "user list");
  if (!store) return kExitCannotOpen;
  std::vector<Account> accounts;
  std::string error;
  if (!store->List(&accounts, &error)) return Fail(kExitCannotOpen, "user list: " + error);
  if (options.json) {
    // Starts as an explicit array so that no accounts print as [] and not as null.
    nlohmann::json out = nlohmann::json::array();
    for (const Account& a : accounts)
      out.push_back({{"name", a.name}, {"role", RoleName(a.role)}, {"created", IsoTime(a.created)}});
    std::printf("%s\n", out.dump(2).c_str());
    return kExitOk;
  }
  if (accounts.empty()) std::printf("no accounts\n");
  // 13 columns fit "administrator", the longest role. A name over 24 characters pushes the row to
  // the right but is not cut.
  for (const Account& a : accounts)
    std::printf("%-24s %-13s %s\n", a.name.c_str(), RoleName(a.role), IsoTime(a.created).c_str());
  return kExitOk;
}

int RunAudit(const UserOptions& options) {
  auto store = OpenFor(options.folder, "audit");
  if (!store) return kExitCannotOpen;
  std::vector<AuditEntry> entries;
  std::string error;
  if (!store->Audit(&entries, &error)) return Fail(kExitCannotOpen, "audit: " + error);
  if (options.json) {
    nlohmann::json out = nlohmann::json::array();
    for (const AuditEntry& e : entries)
      out.push_back({{"id", e.id}, {"time", IsoTime(e.time)}, {"user", e.user}, {"action", e.action}});
    // dump throws on invalid UTF-8 by default; with replace, a stray byte in an action's text
    // becomes a replacement character and the rest of the trail still prints.
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return kExitOk;
  }
  if (entries.empty()) std::printf("no audit entries\n");
  for (const AuditEntry& e : entries)
    std::printf("%s  %-20s %s\n", IsoTime(e.time).c_str(), e.user.c_str(), e.action.c_str());
  return kExitOk;
}

}  // namespace kxefile

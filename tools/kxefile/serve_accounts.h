// The desk's accounts and its audit trail, kept in the data folder's desk.db (SQLite, mode 0600):
// the people who may sign in to the desk on the office network, their roles and password hashes
// (argon2id), and every change the desk's users made, by whom and when. Apart from the host database
// on purpose: the suite's host database and its versioned schema never carry a password hash, and a
// data folder without accounts is just a folder whose desk is run on loopback by one person.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kxefile {

enum class Role { Viewer = 1, Preparer = 2, Administrator = 3 };

const char* RoleName(Role role);
bool ParseRole(const std::string& text, Role* role);

struct Account {
  std::string name;
  Role role = Role::Viewer;
  std::time_t created = 0;
};

struct AuditEntry {
  long long id = 0;
  std::time_t time = 0;
  std::string user;    // the account that did it; "(command line)" for the accounts commands
  std::string action;  // what was done, in words
};

inline constexpr const char* kDeskDatabaseFileName = "desk.db";

// One open desk.db. Every call reports failure with false and *error; nothing throws.
class DeskStore {
 public:
  // Opens (creating when missing, with mode 0600) DIR/desk.db. Null with *error when it cannot.
  static std::unique_ptr<DeskStore> Open(const std::string& dataFolder, std::string* error);
  ~DeskStore();

  bool Add(const std::string& name, Role role, const std::string& password, const std::string& by, std::string* error);
  // False with *error "no account NAME" when there is none.
  bool Remove(const std::string& name, const std::string& by, std::string* error);
  bool SetPassword(const std::string& name, const std::string& password, const std::string& by, std::string* error);
  bool List(std::vector<Account>* accounts, std::string* error);
  // The account's role when the password is its own. A name without an account costs the same hash
  // work as a wrong password, so the time taken does not tell which names exist.
  bool Check(const std::string& name, const std::string& password, Role* role);
  // The account's role now, and (with `stamp`) a value that changes with its password; false when
  // there is no such account (any more).
  bool RoleOf(const std::string& name, Role* role, std::string* stamp = nullptr);
  bool CountAdministrators(int* count, std::string* error);

  bool Record(const std::string& user, const std::string& action, std::string* error);
  bool Audit(std::vector<AuditEntry>* entries, std::string* error);

 private:
  struct Impl;
  explicit DeskStore(Impl* impl) : impl_(impl) {}
  Impl* impl_;
};

// A name an account may have: 1 to 64 of letters, digits, '.', '-', '_' and '@' (they appear in logs
// and the audit trail as they are).
bool ValidAccountName(const std::string& name);
// Passwords shorter than this are refused: an office network is reachable from every machine in it.
inline constexpr std::size_t kMinPasswordLength = 8;

struct UserOptions {
  std::string folder, name, role, passwordFile;
  bool json = false;
};
struct UserCommands {
  CLI::App *add, *remove, *passwd, *list, *audit;
};
UserCommands AddUserCommands(CLI::App& app, UserOptions& options);
int RunUserAdd(const UserOptions& options);
int RunUserRemove(const UserOptions& options);
int RunUserPasswd(const UserOptions& options);
int RunUserList(const UserOptions& options);
int RunAudit(const UserOptions& options);

}  // namespace kxefile

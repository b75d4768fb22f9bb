// A small RAII layer over SQLite for the embedded host: a connection, prepared statements with bound
// parameters and a transaction guard. SQL text is always constant; every value goes in as a bound
// parameter, never spliced into the text.
//
// Failures throw DbError (with the database file, SQLite's message and result code). The host's
// public functions catch it at their boundary and turn it into their own error result, so no
// exception leaves the host; storage failures are also kept for KXHost_DatabaseFault.
// Not thread-safe: one connection is used by one thread at a time, as the suite's interface thread does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace kxhost {

class DbError : public std::runtime_error {
 public:
  DbError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
  // SQLite's (extended) result code.
  int Code() const { return code_; }

 private:
  int code_;
};

// An open connection. Owns the sqlite3 handle and closes it on destruction.
class Database {
 public:
  // Opens (create == true: creates when missing) the database file at `path`, with foreign keys on
  // and a busy timeout so a second process on the same data folder waits instead of failing.
  // Throws DbError when it cannot.
  static std::unique_ptr<Database> Open(const std::string& path, bool create);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* Handle() const { return db_; }
  const std::string& Path() const { return path_; }

  // Runs one or more statements without parameters (schema text). Throws DbError.
  void Exec(const char* sql);
  // The rowid of the last INSERT on this connection.
  int64_t LastInsertRowId() const;
  // Rows changed by the last statement.
  int Changes() const;

 private:
  Database(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  sqlite3* db_;
  std::string path_;
};

// Called for every failure a connection reports, before it is thrown as DbError. Storage failures
// (read-only, full, damaged, I/O, locked past the busy timeout) are kept for KXHost_DatabaseFault;
// damage (SQLITE_CORRUPT, SQLITE_NOTADB) also turns the file read-only for the rest of the process.
void NoteDatabaseFailure(sqlite3* db, int rc, const std::string& text);
// True when the file at `path` reported damage in this process (a new connection to it is then
// read-only); a file created anew at that path since is not.
bool IsLatchedCorrupt(const std::string& path);

// Runs schema text on a connection that the caller holds as a raw handle (CurrentDatabase()).
void Exec(sqlite3* db, const char* sql);

// A prepared statement. Parameters are numbered from 1, columns from 0, as in SQLite. On a connection
// opened by Database the statement is taken from (and given back to, reset) that connection's cache
// of prepared statements, so running the same SQL again costs no new preparation.
// Bind* return *this so calls chain: Statement(db, "...").Bind(1, x).Bind(2, y).Run();
class Statement {
 public:
  // Prepares `sql` (one statement). Throws DbError.
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  template <typename T>
    requires std::is_integral_v<T>
  Statement& Bind(int index, T value) {
    return BindInt64(index, static_cast<int64_t>(value));
  }
  Statement& BindInt64(int index, int64_t value);
  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, const char* text) { return Bind(index, std::string_view(text ? text : "")); }
  Statement& Bind(int index, const std::string& text) { return Bind(index, std::string_view(text)); }
  Statement& BindBlob(int index, const void* data, std::size_t length);
  Statement& BindNull(int index);

  // Advances to the next row: true when a row is available, false when the statement is done.
  // Throws DbError on failure.
  bool Step();
  // Steps a statement that returns no rows (INSERT, UPDATE, DELETE). Throws DbError.
  void Run();
  // Makes the statement ready to run again; bindings are kept.
  void Reset();

  bool IsNull(int column) const;
  int64_t ColumnInt(int column) const;
  std::string ColumnText(int column) const;
  // The bytes of a BLOB (or TEXT) column.
  std::string ColumnBlob(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
  bool cached_ = false;  // the connection keeps its statements
};

// Begins a transaction on construction (BEGIN IMMEDIATE, so the write lock is taken up front and a
// second writer waits at the start instead of failing half-way). Commit() makes it permanent; a
// guard destroyed without Commit() rolls everything back. Inside an open transaction the guard is a
// savepoint instead, so host operations compose: a fixture can run several of them in its own
// transaction and a later failure still undoes them all.
class Transaction {
 public:
  explicit Transaction(sqlite3* db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Throws DbError when the commit fails (the transaction is then rolled back by the destructor).
  void Commit();

 private:
  sqlite3* db_;
  bool nested_ = false;
  bool done_ = false;
};

// Holds one read transaction over a run of lookups (BEGIN, deferred): outside a transaction every
// statement takes and drops the folder's read lock and checks its journal again, several system
// calls each, which a pass over every member of a batch pays thousands of times. Inside an open
// transaction it does nothing. Only for reads: a write within it would take the write lock part-way
// through instead of up front as Transaction does. Ending it commits nothing to the disk.
class ReadUnit {
 public:
  explicit ReadUnit(sqlite3* db);
  ~ReadUnit();
  ReadUnit(const ReadUnit&) = delete;
  ReadUnit& operator=(const ReadUnit&) = delete;

 private:
  sqlite3* db_;
  bool own_ = false;
};

}  // namespace kxhost

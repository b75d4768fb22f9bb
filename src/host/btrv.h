// The host's record files: fixed-length records kept under two integer keys, in the shape the e-file
// archive index and the transmission list use them.
//
// Key 0 is the record id (the 32-bit little-endian word at offset 0): unique, and walked from the
// highest id down, so GetFixedFirst on key 0 gives the newest record. Key 1 is the 32-bit word at
// offset 4 (the transmission number): duplicates allowed, walked in ascending order (equal values in
// ascending id order).
//
// Every operation returns 0 on success or one of the status codes below, and never throws. A write is
// on disk when it returns 0 (the file is synchronised at each write), so a caller may delete the
// source of a record once Write has succeeded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct sqlite3;

// Status codes of the record-file operations.
enum BtrvStatus : int {
  kBtrvOk = 0,
  kBtrvIoError = 2,         // the file could not be read or written
  kBtrvNotOpen = 3,         // Init has not succeeded
  kBtrvKeyNotFound = 4,     // no record with that key
  kBtrvBadKeyNumber = 6,    // key number other than 0 or 1
  kBtrvEndOfFile = 9,       // no further record in the key's order
  kBtrvFileNotFound = 12,   // Init on a path that holds no record file
  kBtrvBadLength = 22,      // record shorter than 8 or longer than 4096 bytes, or not the file's length
};

class CBtrv {
 public:
  CBtrv();
  virtual ~CBtrv();
  CBtrv(const CBtrv&) = delete;
  CBtrv& operator=(const CBtrv&) = delete;

  // Opens the record file at `path` (created by KXFlat_CreateDB). `mode` and `retryTable` are the
  // suite's open mode and lock-retry table; the embedded host accepts any value. Closes a file
  // opened before. kBtrvFileNotFound when the path holds no record file.
  int Init(const char* path, int mode, const void* retryTable);
  void Close();
  bool IsOpen() const;

  // Writes `length` bytes of `record` as the record whose key 0 is `key0`, replacing the one that had
  // that id. The key-0 word at offset 0 of the stored record is set to `key0`; the key-1 value is taken
  // from the record (offset 4). The first write fixes the file's record length; a later write of
  // another length is refused (kBtrvBadLength). Synchronised to disk before it returns 0.
  int Write(const void* record, int length, long key0);

  // The reads copy exactly RecordLength() bytes into `buffer`, which must hold that many.
  // The first record in key `keyNumber`'s order into `buffer`.
  // `flag` is the suite's lock flag (ignored). *status (when given) receives the result too.
  int GetFixedFirst(bool flag, void* buffer, int keyNumber, int* status);
  // The first record whose key `keyNumber` is >= the `keyLength`-byte value at `keyValue` (in that key's
  // order: for key 0, the first id <= the value, since key 0 runs from the highest id down).
  int GetFixedGTE(void* buffer, const void* keyValue, int keyLength, int keyNumber, int* status);
  // The record after the one last returned by First/GTE/Next on key `keyNumber`. kBtrvEndOfFile at the
  // end; kBtrvKeyNotFound when no position was established on that key.
  int GetFixedNext(bool flag, void* buffer, int keyNumber, int* status);
  // The record whose key 0 equals `key0`.
  int ReadFixed(void* buffer, long key0, int* status);
  // The number of records.
  int GetRecordCount(long* count);

  // The file's record length (0 before Init or before the first write).
  int RecordLength() const;

 private:
  // A host unit (host/apply_unit.h) takes the file in and gives it back: meanwhile every operation
  // goes through the host's connection, where the file is attached as `schema`.
  friend class CHostUnit;
  const std::string& FilePathForUnit() const;
  bool JoinUnit(sqlite3* hostDb, const std::string& schema);
  void LeaveUnit();
  bool InUnit() const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The archive's index and other record files derived from it add nothing to the base in the embedded
// host; the type exists because the module names it.
class CBtrvEx : public CBtrv {
 public:
  CBtrvEx() = default;
};

// Creates an empty record file at `path`. `fileType`, `keyCount` and `flags` are the suite's creation
// words (the archive index passes 41, 4, 1); the embedded host keeps them with the file, and the key
// layout is always the one described above. An existing record file is left as it is. Returns 0, or
// kBtrvIoError when the file cannot be created.
int KXFlat_CreateDB(const char* path, int fileType, int keyCount, int flags);

// Checks, without changing it, that the record file at `path` is whole: it opens as a record file
// and every page reads back sound. 0 when so; otherwise a status code with *why (when given) naming
// the file and what is wrong.
int KXFlat_CheckDB(const char* path, std::string* why);

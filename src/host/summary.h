// Client summary files: the 676-byte summary record of every client, reached through the file of a
// tax year. The record is what the host's client list shows of a client: its names, its display text
// and its e-file status-bit word. The status-bit word has its only home here (byte 34); the host's
// status views read and write it through these records.
//
// The embedded host keeps one summary record per client. The file of any year shows it, as the family
// files and keyword updaters do not compare a caller's year with the client's: a caller that passes a
// program year must still reach the client's status word.
//
// Layout of a summary record (little-endian integers, texts zero-terminated inside their width):
//   0   uint32  summary number (the client index's number for the client)
//   4   uint32  family number
//   8   uint32  client number
//   12  uint16  program kind
//   14  uint16  the client's tax year
//   34  uint32  e-file status-bit word (bit n is 0x80000000 >> n)
//   68  char[30] last (family) name
//   98  char[30] first (given) name
//   370 char[128] display text ("Last, First" unless stored otherwise)
// Other bytes are reserved and kept as written. Identity and names are the client's: a record read
// always shows the client's current ones, and Write does not change them.
#pragma once

#include <cstddef>
#include <cstdint>

// Status values of the summary files (the `status` out-parameters).
enum : int {
  KXS_OK = 0,
  KXS_NO_DATA_FOLDER = 1,
  KXS_NO_RECORD = 2,  // no client with that summary number (or client number)
  KXS_DB = 3,
  KXS_AMBIGUOUS = 4,  // GetBestSumRec: the client number names clients of several families
};

// A summary record: exactly its 676 bytes, so callers may clear one on the stack and have it filled
// (GetBestSumRec), or receive one from CSumFile::orphanSumRec.
struct CSumRec {
  static constexpr std::size_t kSize = 676;
  static constexpr std::size_t kSumNoOffset = 0;
  static constexpr std::size_t kFamilyOffset = 4;
  static constexpr std::size_t kClientOffset = 8;
  static constexpr std::size_t kProgramKindOffset = 12;
  static constexpr std::size_t kYearOffset = 14;
  static constexpr std::size_t kStatusWordOffset = 34;
  static constexpr std::size_t kLastNameOffset = 68;
  static constexpr std::size_t kFirstNameOffset = 98;
  static constexpr std::size_t kNameWidth = 30;
  static constexpr std::size_t kDisplayTextOffset = 370;
  static constexpr std::size_t kDisplayTextWidth = 128;

  unsigned char data[kSize] = {};

  long SumNo() const;
  long FamilyId() const;
  long ClientId() const;
  int ProgramKind() const;
  int Year() const;
  uint32_t StatusWord() const;
  void SetStatusWord(uint32_t word);
  // The texts, never longer than their field minus one. The pointer is into the record; for a field
  // without a terminator it is a cut-short copy that stays valid until the next call of the same
  // accessor on the same thread.
  const char* LastName() const;   // byte 68
  const char* FirstName() const;  // byte 98
  const char* DisplayText() const;  // byte 370
  // Stores a text cut to its field's width minus one, zero-filling the rest of the field.
  void SetLastName(const char* text);
  void SetFirstName(const char* text);
  void SetDisplayText(const char* text);

  // Frees a record that CSumFile::orphanSumRec returned. Never call it on a record of your own.
  void Destroy();
};
static_assert(sizeof(CSumRec) == CSumRec::kSize);
static_assert(CSumRec::kDisplayTextOffset + CSumRec::kDisplayTextWidth <= CSumRec::kSize);

// The summary file of one tax year in the current data folder. Owned by the manager.
class CSumFile {
 public:
  explicit CSumFile(int year) : year_(year) {}
  virtual ~CSumFile() = default;
  CSumFile(const CSumFile&) = delete;
  CSumFile& operator=(const CSumFile&) = delete;

  int Year() const { return year_; }
  // A copy of the record of summary number `sumNo`, which the caller owns and frees with
  // CSumRec::Destroy(); null with *status set when there is none.
  virtual CSumRec* orphanSumRec(long sumNo, int* status);
  // Stores the record (its summary number says which) into this file. False with *status set.
  virtual bool Write(const CSumRec* record, int* status);

 private:
  int year_;
};

// The summary files of the current data folder.
class CSumFileMgr {
 public:
  CSumFileMgr() = default;
  virtual ~CSumFileMgr();
  CSumFileMgr(const CSumFileMgr&) = delete;
  CSumFileMgr& operator=(const CSumFileMgr&) = delete;

  // The file of tax year `year` (the second argument is reserved, pass 0); null when no data folder
  // is open. The file stays owned by the manager; it stays valid for the life of the process and
  // always works on the data folder current at the time of each call.
  virtual CSumFile* GetSumFile(int year, int reserved);
};

// The manager of the embedded host; never null.
extern CSumFileMgr* g_pCSumFileMgr;

// Fills `record` (676 bytes) with the summary record of client number `clientId`. 0 on success;
// nonzero (a KXS_ value, the record then left as it was) when no data folder is open, the client
// number is unknown or names clients of several families.
int GetBestSumRec(long clientId, CSumRec* record);

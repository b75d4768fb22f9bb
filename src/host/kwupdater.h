// The suite's client keyword updaters over the embedded host's client model.
//
// A client's data is an ordered list of entries: plain keywords, and occurrences of groups (a group
// keyword, a row number and a row text) with the keywords written into each occurrence after it.
// Everything an update sets is kept in the updater and written in one database transaction by
// CommitClientUpdate; an updater destroyed without a commit leaves nothing.
//
// Values and row texts are the host's Windows-1252 text and are stored as given: a caller holding
// outside text (UTF-8 from a file, an answer, the command line) converts it first, through
// platform/text.h or, for an authority's answer, Utf8ToWindows1252 (docs/text.md).
#pragma once

#include <memory>
#include <string>
#include <vector>

struct KwPendingValue;

class kwUpdater {
 public:
  kwUpdater();
  virtual ~kwUpdater();
  kwUpdater(const kwUpdater& other);
  kwUpdater& operator=(const kwUpdater& other);

  // Opens the client for update. False when the client does not exist in the current data folder
  // (or no data folder is open); the caller then skips its update.
  bool StartClientUpdate(int programKind, int taxYear, long familyId, long clientId, int reserved,
                         void* reservedPtr);
  // Opens a new occurrence of group `groupKeyword` with row number `row` and `rowText`; the following
  // SetKeywordData calls write into it. SetGroup(0, 0, nullptr, false, 0) closes the current group.
  bool SetGroup(int groupKeyword, int row, const char* rowText, bool flag, int reserved);
  // Sets a keyword. Outside a group, the values one update gives a keyword are its list: the first
  // replaces the client's earlier values of it, further ones follow it (so "YBIT 11", "YBIT -9" set in
  // one update both stay). Inside a group occurrence it writes the value into that occurrence.
  bool SetKeywordData(int keyword, const char* value, int flag);
  // Writes everything set since StartClientUpdate in one transaction. True on success.
  bool CommitClientUpdate();

 protected:
  struct State;
  std::unique_ptr<State> state_;
};

// Error values of kwUpdaterWithFileCreate.
enum : int { KWU_OK = 0, KWU_NO_DATA_FOLDER = 1, KWU_DB = 2, KWU_NOT_STARTED = 3 };

// Creates client families and members (the client import). Family numbers are the next free ones of
// the data folder; client numbers are unique in the whole data folder (output files are named after
// them). A member's keywords are stored in the order set (a keyword set twice keeps both values, as
// with kwUpdater). The member's names and SIN are the first values of keywords kxhost::kKeywordFirstName,
// kKeywordLastName and kKeywordSin (105, 106, 107), as every keyword reader sees them.
class kwUpdaterWithFileCreate {
 public:
  kwUpdaterWithFileCreate();
  ~kwUpdaterWithFileCreate();
  kwUpdaterWithFileCreate(const kwUpdaterWithFileCreate& other);
  kwUpdaterWithFileCreate& operator=(const kwUpdaterWithFileCreate& other);

  // Starts a new family for program kind `programKind` (the import passes 1) and `taxYear`. The
  // family is created at once (a family whose import stops before a member is closed stays empty).
  bool StartFamily(int programKind, int taxYear, int* error);
  // Starts the family's first member (its head).
  bool StartFamilyHead();
  // Starts a further member of the family. A member still open is dropped unwritten.
  bool StartOtherFamilyMember(int* error);
  bool SetKeywordData(int keyword, const char* value, int flag);
  // The family and client number of the current member (created on first call).
  bool IdentFamilyMember(long* familyNumber, long* clientNumber, int* error);
  // Closes the member: writes it and gives back its numbers and names. `firstName` and `lastName`
  // are 40-byte buffers; `sinNumber` receives the member's social insurance number as a number
  // (0 when it has none or it is not a number).
  bool EndFamilyMember(int* error, long* clientNumber, char* firstName, char* lastName, long* sinNumber);

  // A client of the data folder, other than the open member, that looks like the same person: the same
  // social insurance number (nine digits, not all zero) or, when the member has no SIN, the same first
  // and last names. So an import can warn that a family seems to come in a second time. False when
  // there is none, no member is open or the database cannot be read.
  struct ExistingClient {
    long familyId = 0;
    long clientId = 0;
    std::string firstName, lastName;
  };
  bool FindExistingClient(ExistingClient* found) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

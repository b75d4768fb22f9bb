// Client family files: numbered records per client, and (below) the family file as an object with its
// members and their paragraphs. Record 22 is the client's keyword record, generated from the client's
// data in the layout of keyword_record.h; other records are stored as written by KXFlat_SetRec.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

using FamHandle = void*;

enum : int {
  KXF_OK = 0,
  KXF_NO_FAMILY = 1,
  KXF_NO_RECORD = 2,
  KXF_BUFFER_TOO_SMALL = 3,  // also: a generated record 22 longer than keyword_record::kMaxRecordSize
  KXF_DB = 4,
  KXF_BAD_HANDLE = 5,
  KXF_READ_ONLY = 6,     // KXFlat_SetRec of record 22, which is generated from the client's keywords
  KXF_BAD_ARGUMENT = 7,  // KXFlat_SetRec with no data but a length
};

// A handle to family `familyId` of the current data folder; null with *error KXF_NO_FAMILY when the
// family does not exist.
FamHandle KXFlat_GetFamHandle(long familyId, int reserved1, int reserved2, int* error);
// Copies record `record` of client `clientId` into `buffer`. *length receives the record's length.
// A record longer than `size` copies nothing and fails with KXF_BUFFER_TOO_SMALL (with *length set,
// so a caller can ask for the length with a null buffer and size 0). A missing client or record
// fails with KXF_NO_RECORD; a released handle or one of a data folder that was closed meanwhile with
// KXF_BAD_HANDLE.
bool KXFlat_GetRec(FamHandle family, long clientId, int record, int reserved, void* buffer, std::size_t size,
                   std::size_t* length, int* error);
bool KXFlat_SetRec(FamHandle family, long clientId, int record, int reserved, const void* data, std::size_t length,
                   int* error);
void KXFlat_ReleaseFamHandle(FamHandle family);

// ---- The family file as an object: members, their records and their paragraphs ----------------------

// One paragraph of a member's paragraph record (layout: host/family_records.h).
struct CParagraph {
  char section = 0;
  int number = 0;
  std::size_t statedLength = 0;  // the length the paragraph says its text has
  std::vector<std::string> lines;
};

// The paragraphs of one paragraph record (kind 7 or 8) of a member, read once and checked against the
// record's bytes: a record whose lengths do not fit is Corrupt() and gives no paragraphs.
class CParagraphManager {
 public:
  CParagraphManager() = default;
  // Parses a paragraph record; a missing record (empty data) holds no paragraphs.
  explicit CParagraphManager(const std::string& record);
  // The paragraph `number` of section `section`; null when there is none. Valid while the manager lives.
  const CParagraph* GetParagraph(char section, int number) const;
  bool Corrupt() const { return corrupt_; }
  std::size_t Count() const { return paragraphs_.size(); }

 private:
  bool Parse(const std::string& record);
  std::vector<CParagraph> paragraphs_;
  bool corrupt_ = false;
};

class CFamFile;

// A member (client) of a family file. Owned by its CFamFile and valid while that lives.
class CFamMember {
 public:
  CFamMember(const CFamMember&) = delete;
  CFamMember& operator=(const CFamMember&) = delete;

  long ClientId() const { return clientId_; }
  // Copies record `record` as KXFlat_GetRec does (same errors, same length rule).
  bool GetRecord(int record, void* buffer, std::size_t size, std::size_t* length, int* error) const;
  // The paragraph manager of record kind 7 or 8, read on first use; null for another kind or when the
  // record cannot be read for a reason other than its absence.
  CParagraphManager* GetParagraphManager(int recordKind);

 private:
  friend class CFamFile;
  CFamMember(CFamFile& file, long clientId) : file_(file), clientId_(clientId) {}
  CFamFile& file_;
  long clientId_;
  std::map<int, std::unique_ptr<CParagraphManager>> managers_;
};

// A client file family of the current data folder. Construct, then InitializeFromFile; the family's
// handle is held until the object is destroyed.
class CFamFile {
 public:
  // `taxYear`, `programKind` and `forUpdate` are accepted as the suite passes them; the family is
  // found by its number alone.
  CFamFile(long familyId, int taxYear, int programKind, bool forUpdate);
  ~CFamFile();
  CFamFile(const CFamFile&) = delete;
  CFamFile& operator=(const CFamFile&) = delete;

  // Opens the family. False (with *error, KXF_NO_FAMILY when it does not exist) when it cannot.
  bool InitializeFromFile(int* error = nullptr);
  // The member `clientId`; null before a successful InitializeFromFile or when the family has no such
  // member.
  CFamMember* FindMember(long clientId);
  FamHandle Handle() const { return handle_; }
  long FamilyId() const { return familyId_; }

 private:
  long familyId_;
  FamHandle handle_ = nullptr;
  std::map<long, std::unique_ptr<CFamMember>> members_;
};

// The host's setup services: the global setup file, the e-file setup records, the MR-69 setup record,
// the internal configuration switches and the small utility calls of the suite's utility library.
#pragma once

#include <cstddef>
#include <string>

// E-file setup records of one program kind: record 0 is the federal one, record 1 the provincial one.
// Stored in the host database of the data folder. Read() fills the getters; before a successful Read()
// they give empty texts and zeros.
class CEfileSetupIO {
 public:
  CEfileSetupIO(const std::string& dataFolder, int programKind);
  CEfileSetupIO(const CEfileSetupIO&) = default;
  CEfileSetupIO& operator=(const CEfileSetupIO&) = default;

  // Reads record `record` (0 or 1). False with *error set (1: no such record, 2: database failure,
  // 3: bad record number) when it cannot.
  bool Read(int record, int* error);
  // Writes the current values as record `record`.
  bool Write(int record, int* error);
  // Clears every value, as after construction.
  void Reset();

  const std::string& GetPrepNum() const { return prepNum_; }
  const std::string& GetPrepPw() const { return prepPw_; }
  const std::string& GetTransNum() const { return transNum_; }
  const std::string& GetCarrierNUI() const { return carrierNui_; }
  const std::string& GetCarrierNode() const { return carrierNode_; }
  int GetCarrierType() const { return carrierType_; }
  int GetCorrectSetup() const { return correctSetup_; }
  int GetAuto() const { return auto_; }
  long GetISA() const { return isa_; }

  void SetPrepNum(const std::string& v) { prepNum_ = v; }
  void SetPrepPw(const std::string& v) { prepPw_ = v; }
  void SetTransNum(const std::string& v) { transNum_ = v; }
  void SetCarrierNUI(const std::string& v) { carrierNui_ = v; }
  void SetCarrierNode(const std::string& v) { carrierNode_ = v; }
  void SetCarrierType(int v) { carrierType_ = v; }
  void SetCorrectSetup(int v) { correctSetup_ = v; }
  void SetAuto(int v) { auto_ = v; }
  void SetISA(long v) { isa_ = v; }

 private:
  std::string dataFolder_;
  int programKind_;
  std::string prepNum_, prepPw_, transNum_, carrierNui_, carrierNode_;
  int carrierType_ = 0;
  int correctSetup_ = 0;
  int auto_ = 0;
  long isa_ = 0;
};

// The MR-69 (Quebec mandate) setup record of one program kind; record 1 is the one the module reads.
class CMR69SetupIO {
 public:
  CMR69SetupIO(const std::string& dataFolder, int programKind);
  bool Read(int record, int* error);
  bool Write(int record, int* error);
  void Reset();

  const std::string& GetPrepNum() const { return prepNum_; }
  const std::string& GetPrepPW() const { return prepPw_; }
  int GetAuto() const { return auto_; }
  int GetRetrieveT1() const { return retrieveT1_; }

  void SetPrepNum(const std::string& v) { prepNum_ = v; }
  void SetPrepPW(const std::string& v) { prepPw_ = v; }
  void SetAuto(int v) { auto_ = v; }
  void SetRetrieveT1(int v) { retrieveT1_ = v; }

 private:
  std::string dataFolder_;
  int programKind_;
  std::string prepNum_, prepPw_;
  int auto_ = 0;
  int retrieveT1_ = 0;
};

// Reads (write == false) or writes `length` bytes at `position` of the current data folder's global
// setup file. True only when all bytes were transferred.
bool rwSetup(long position, void* buffer, std::size_t length, bool write);

// A named switch of the host's internal configuration ("EfileTestMode", "AlbertaT2Local").
// Sets *value (false for an unknown key) and returns true when the key is known.
bool GetZarvoInternalConfig(const char* key, bool* value);
// Sets a switch (the host program and tests do this; the module never does). Kept in the current
// data folder's database; while no data folder is open, in the process only.
void SetZarvoInternalConfig(const char* key, bool value);

// The program year the suite files `taxYear` under for a program kind: `taxYear` itself unless the
// data folder's configuration names another (key "ProgramYear.<programKind>.<taxYear>").
int GetProgramYear(int taxYear, int programKind);

// A new GUID as text ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case, random version 4).
std::string NewGuid();

// The batch library's initialisation with the host context; 1 when it accepted it, 0 for null.
int InitAbeDLL(void* hostContext);

// Bounded copy: at most `size - 1` bytes of `src` (and no more than `count`), always terminated when
// size > 0. Returns 0, or 22 when the text was cut.
int kxstrncpy_s(char* dest, std::size_t size, const char* src, std::size_t count);

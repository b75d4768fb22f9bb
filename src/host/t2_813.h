// The corporate e-file library's T2 record generator: writes one client's corporate return as an
// X12 813 transaction set (ST ... SE) into a file whose interchange envelope the caller writes.
//
// The generator writes with the T2 NETFILE characters: the byte 1D between elements and a line feed
// after every segment. Call in order: Init, StartClient, StartRecordSetNoEnv, DoRecord, EndClient
// (which writes the set), EndRecordSet; then ReleaseT2EfileGenerator.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class CEfileT2 {
 public:
  CEfileT2() = default;
  virtual ~CEfileT2() = default;
  CEfileT2(const CEfileT2&) = delete;
  CEfileT2& operator=(const CEfileT2&) = delete;

  // `library` names the mapping library the suite's generator reads ("KX2WEF"); accepted.
  bool Init(const char* library);
  bool StartClient(long familyId, long clientId);
  // The file the sets go into (not owned; must stay open until EndRecordSet).
  bool StartRecordSetNoEnv(std::FILE* file);
  // Gathers the client's return data; `text`, when given, is added as one more TIA line.
  bool DoRecord(const char* text);
  // Writes the client's set. False when there is no client, no file, or a write fails.
  bool EndClient();
  bool EndRecordSet();

 private:
  std::FILE* file_ = nullptr;
  long familyId_ = 0;
  long clientId_ = 0;
  bool started_ = false;
  int sets_ = 0;
  std::vector<std::vector<std::string>> segments_;
};

// A new generator of `kind` (1: the 813 set); null for another kind. Release it with
// ReleaseT2EfileGenerator.
CEfileT2* GetT2Efile813Generator(int kind);
void ReleaseT2EfileGenerator(CEfileT2* generator);

// The corporate library's global data: the next interchange control number of the data folder, nine
// digits, blank-filled to `size` - 1 characters and terminated. False (buffer untouched) when no
// data folder is open or `size` is below 10.
bool GetGlobalData(char* buffer, int size);

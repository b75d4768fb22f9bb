// The client index of the host's client database: from a client number to the client's family (its
// client file) and its summary-record number (src/host/summary.h).
#pragma once

// Status values of the client index (the `status` out-parameter).
enum : int {
  KXDB_OK = 0,
  KXDB_NO_DATA_FOLDER = 1,
  KXDB_NOT_FOUND = 2,
  KXDB_AMBIGUOUS = 3,  // the number names clients of several families: none is chosen
  KXDB_DB = 4,
};

// One client's index record.
struct KxDbRec {
  long clientId = 0;
  long familyId = 0;  // the client file
  long sumNo = 0;     // the client's summary-record number (stable for the life of the client)
  int programKind = 0;
  int taxYear = 0;    // the year of the summary file that holds the client's summary record
  int memberNo = 0;
};

class CKxDb {
 public:
  CKxDb() = default;
  virtual ~CKxDb() = default;
  CKxDb(const CKxDb&) = delete;
  CKxDb& operator=(const CKxDb&) = delete;

  // Fills `record` for client number `clientId` of the current data folder. False with *status set
  // (the record is then left cleared) when no data folder is open, the number is unknown or it names
  // clients of several families (client numbers the host creates are unique; fixtures may repeat one).
  virtual bool GetKxDbRec(long clientId, KxDbRec* record, int* status);
  // The same for a client named by family and client number (host views, tests).
  virtual bool GetKxDbRecOf(long familyId, long clientId, KxDbRec* record, int* status);
};

// The client index of the embedded host; never null.
extern CKxDb* g_pCKxDb;

// The batch library's batch control reader. A batch is a list of clients with per-client flags that
// the host prepared for one menu command; the e-file module reads its control record and walks its
// clients as many times as it needs.
//
// The embedded host keeps batches in the host database (tables `batches` and `batch_clients`,
// docs/database.md). The progress window of a batch is a live object of the host program, so it is
// never stored: the program that runs a batch attaches its window to the batch number in the process
// (kxhost::AttachBatchWindow) and the reader hands that window out in the control record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class CBatchProgressDlg;

// The batch control record as the batch library lays it out. The module reads its members by
// position; every other byte belongs to the library.
struct _tag_BatchCtrl_t {
  static constexpr std::size_t kKindOffset = 10;           // 32-bit: the host command of the batch
  static constexpr std::size_t kProgressOffset = 22;       // pointer: the batch's progress window
  static constexpr std::size_t kInternetFlagsOffset = 52;  // 32-bit: bit 1 (2) internet transmission
  static constexpr std::size_t kPreFilingOffset = 56;      // byte: bit 0 pre-filing batch
  static constexpr std::size_t kSize = 64;
  unsigned char bytes[kSize] = {};

  // Members are copied in and out, never cast in place: the positions are not aligned.
  int32_t Kind() const { return Get<int32_t>(kKindOffset); }
  void SetKind(int32_t kind) { Put(kKindOffset, kind); }
  CBatchProgressDlg* ProgressWindow() const { return Get<CBatchProgressDlg*>(kProgressOffset); }
  void SetProgressWindow(CBatchProgressDlg* window) { Put(kProgressOffset, window); }
  uint32_t InternetFlags() const { return Get<uint32_t>(kInternetFlagsOffset); }
  void SetInternetFlags(uint32_t flags) { Put(kInternetFlagsOffset, flags); }
  unsigned char PreFilingFlags() const { return bytes[kPreFilingOffset]; }
  void SetPreFilingFlags(unsigned char flags) { bytes[kPreFilingOffset] = flags; }

 private:
  template <typename T>
  T Get(std::size_t offset) const {
    T value{};
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
  }
  template <typename T>
  void Put(std::size_t offset, T value) {
    std::memcpy(bytes + offset, &value, sizeof value);
  }
};
static_assert(_tag_BatchCtrl_t::kKindOffset + 4 <= _tag_BatchCtrl_t::kProgressOffset);
static_assert(_tag_BatchCtrl_t::kProgressOffset + sizeof(void*) <= _tag_BatchCtrl_t::kInternetFlagsOffset);
static_assert(_tag_BatchCtrl_t::kInternetFlagsOffset + 4 <= _tag_BatchCtrl_t::kPreFilingOffset);
static_assert(_tag_BatchCtrl_t::kPreFilingOffset < _tag_BatchCtrl_t::kSize);

// Error words of CBatchCtrlRdr::Init.
enum : int { BATCH_OK = 0, BATCH_NO_DATA_FOLDER = 1, BATCH_NOT_FOUND = 2, BATCH_DB = 3 };

class CBatchCtrlRdr {
 public:
  CBatchCtrlRdr();
  ~CBatchCtrlRdr();
  CBatchCtrlRdr(const CBatchCtrlRdr&) = delete;
  CBatchCtrlRdr& operator=(const CBatchCtrlRdr&) = delete;

  // Loads batch `batch` of the current data folder: its control record and a snapshot of its client
  // list. False with *error (BATCH_NO_DATA_FOLDER, BATCH_NOT_FOUND, BATCH_DB) when it cannot; the
  // reader then has no record and no clients.
  bool Init(int batch, int* error);
  // The control record, owned by the reader and valid while it lives; null before a successful Init.
  _tag_BatchCtrl_t* GetBatchCtrl();
  // The first client of the batch (restarting the walk), then the following ones in the order the
  // batch lists them. `flags` receives the client's flag byte: bit 0 federal, bit 1 Quebec, bit 2
  // counted only, bit 3 Alberta. False at the end of the list (or before Init); the outputs are then
  // left unchanged.
  bool GetFirstClient(long* family, long* client, char* flags);
  bool GetNextClient(long* family, long* client, char* flags);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- The embedded host's own controls (the host program and tests; the module never calls them) ----
namespace kxhost {

struct BatchClient {
  long familyId = 0;
  long clientId = 0;
  unsigned char flags = 0;
};

struct BatchDefinition {
  int kind = 0;                     // the host command; any value other than the single-form ones is an ordinary batch
  uint32_t internetFlags = 0;       // the 32-bit word at position 52 (bit 1: internet transmission)
  unsigned char preFilingFlags = 0; // the byte at position 56 (bit 0: pre-filing batch)
  std::vector<BatchClient> clients;
};

// Stores a new batch in the current data folder and gives its number in *batch. False with *error
// when no data folder is open or the database refuses.
bool CreateBatch(const BatchDefinition& definition, int* batch, std::string* error);
// Reads a stored batch back; false when it does not exist.
bool LoadBatch(int batch, BatchDefinition* definition);

// A batch of returns (any kind but the one-form and broadcast commands) does not take a return that
// the authority accepted already (its accepted status bit is set): when the batch is first walked, the
// reader leaves that return out (the client too, when nothing else of it is left), posts to the batch's
// window which client it left out and why, and remembers it for LeftOutOfBatch. The decision is made
// at that first walk, not at Init, so answers the e-file module applies before it walks the batch
// count. AllowResend(batch, true) makes readers of batch `batch` (in this process) take such returns:
// what the office asks for when it wants an accepted return filed again.
void AllowResend(int batch, bool allow);

struct LeftOutReturn {
  long familyId = 0;
  long clientId = 0;
  unsigned char flag = 0;  // the batch flag of the return left out: 1 federal, 2 Quebec, 8 Alberta
  std::string name;        // the client's name as the office knows it
  std::string reason;      // why, as posted: "accepted already"
};
// The returns the last reader of batch `batch` (in this process) left out, in batch order.
std::vector<LeftOutReturn> LeftOutOfBatch(int batch);

// The window that readers of batch `batch` of the current data folder hand out; null detaches it.
// The caller keeps the window alive while a batch runs with it.
void AttachBatchWindow(int batch, CBatchProgressDlg* window);

// Reads a batch definition from JSON text (docs/fixtures.md, section "batches"):
// {"kind": 0, "internetFlags": 2, "preFilingFlags": 0, "clients": [{"familyId": 1, "clientId": 2, "flags": 1}]}.
// Unknown members are errors. False with *error naming the first problem (with its JSON path).
bool ParseBatchDefinition(const std::string& json, BatchDefinition* definition, std::string* error);

}  // namespace kxhost

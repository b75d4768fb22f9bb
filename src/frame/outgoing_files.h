// The files the module exchanges with the user and the host's transmission tools below the data
// folder: the names of outgoing files, the return-file writer, the interchange counter, the numbered
// batch files of the classic carriers and the batch-file runs the batch driver calls for individual
// returns.
//
// Paths are built from the context's dataFolder (which ends with '/'). "E_OUT/" holds what goes out,
// "E_IN/" what comes in.
#pragma once

#include <chrono>
#include <string>

#include "documents/jurisdiction.h"
#include "frame/module_context.h"

class CBatchProgressDlg;

namespace kx {

// ---- Names ----------------------------------------------------------------------------------------

inline constexpr const char* kOutgoingFolderName = "E_OUT";
inline constexpr const char* kIncomingFolderName = "E_IN";
// Files the host's transmission tools left in E_OUT after sending (archived, then deleted).
inline constexpr const char* kSentFilesPattern = "KX##*.*";
// Incoming acknowledgements and answer files in E_IN.
inline constexpr const char* kIncomingFilesPattern = "KX&*.*";
// Batch files written but not sent, removed from E_OUT before and after every batch.
inline constexpr const char* kUnsentBatchPatterns[] = {"K*.0*", "K*.TED"};
// When a file of this name exists in the process's current folder, incoming files are not processed.
inline constexpr const char* kDoNotProcessAcksName = "KXDoNotProcessAcks";

std::string OutgoingFolder();  // <dataFolder>E_OUT/
std::string IncomingFolder();  // <dataFolder>E_IN/

// A client's return document when it is not transmitted, by program kind: "<client>.ws" (1),
// "<client>.COR" (2), "T3_<client>.XML" (3), "T5013_<client>.XML" (4); empty for another kind.
std::string ReturnFileName(long clientId, int programKind);
// OutgoingFolder() + ReturnFileName(); empty for an unknown program kind.
std::string ReturnFilePath(long clientId, int programKind);
std::string TrustJsonFilePath(long clientId);                          // E_OUT/T3_<client>.Json
std::string QuebecReturnFilePath(long clientId);                       // E_OUT/<client>.MRQ
std::string FormFilePath(const std::string& formName, long clientId);  // E_OUT/<form>_<client>.XML
std::string PadRequestFilePath(long clientId);                         // E_OUT/CRAPAD_<client>.XML
std::string Mr69FilePath(long clientId);                               // E_OUT/MR69_<client>.XML
std::string Rl15FilePath(long clientId);                               // E_OUT/RL15_<client>.XML
std::string Rl16FilePath(long clientId);                               // E_OUT/RL16_<client>.XML
std::string NetfileResultFilePath(long clientId);                      // E_OUT/<client>.RESULT

// The program number of the per-program folders: 5013 for partnerships, else the program kind.
int ProgramNumber(int programKind);
// <dataFolder>T<programKind>/KX1EFISA.GBL
std::string InterchangeCounterPath();
// The e-file archive of the context's year: <dataFolder>T<n>/<taxYear>/KX<n>EA<yy> (data) and
// ...KX<n>EI<yy> (index), n the program number.
std::string ArchiveDataPath();
std::string ArchiveIndexPath();
// Creates `folder` (E_OUT, E_IN, a program or year folder) below the context's data folder, private
// to its owner. The data folder itself is never made: when it vanished (moved away, deleted) while the
// module works on it, false with *why saying so, and nothing is written at its old place.
bool MakeDataSubfolder(const std::string& folder, std::string* why = nullptr);
// True when kDoNotProcessAcksName exists in the current folder.
bool DoNotProcessAcks();

// The name of batch file `number` (0-999) of a setup block: "KX&&" + file type letter + 'E' or 'R'
// (header in file) + 'R' + 'D', 'F' or 'Q' (direct carrier, federal, Quebec) + three digits + "." +
// "TED"/"TEP" (federal carrier type 12) or "000"/"PRE" (pre-filing).
std::string BatchFileName(const EfileSetupBlock& block, bool federalBlock, bool preFiling, int number);

// ---- Files ----------------------------------------------------------------------------------------

// Writes a client's return document to `path` (created or replaced, readable by its owner only, flushed
// to disk). An empty `document` is built with BuildReturnDocument (context's tax year and test mode,
// the next interchange number). With a window, posts message 1082, message 58875 with the path (at most
// 199 characters) and a line holding one blank. A file that cannot be written (a link or another kind
// of file at its name, a write error) is not written, or removed, and the log says so instead.
// `cancelFlag` is accepted for the transmitters' call shape. Returns 0.
int WriteReturnFile(CBatchProgressDlg* window, bool* cancelFlag, long familyId, long clientId, int jurisdiction,
                    int form, const std::string& path, const std::string& document);

// The next interchange number: (taxYear mod 10) x 10,000,000 plus the larger of the counter file's
// number and the active block's interchangeCounter; the file then holds the number after it. -1 when no
// setup block is active, the counter file cannot be opened or written, or another opener still holds it
// after kCounterLockWait (the file is locked while it is read and advanced, so two processes never take
// the same number; a second opener waits for the first).
inline constexpr std::chrono::milliseconds kCounterLockWait{10000};
int NextInterchangeNumber();
// The same with another wait for the counter's lock (zero: -1 at once while another holds it).
int NextInterchangeNumber(std::chrono::milliseconds lockWait);

// Makes the jurisdiction's block active (1 federal, otherwise provincial) and creates its first free
// batch file (000 to 999) in E_OUT, writing the batch header when the block has headerInFile.
// Returns an open read-write descriptor the caller owns and closes, and its path in *path; -1 when all
// 1,000 names are taken or the file cannot be created.
int OpenBatchFile(int jurisdiction, bool preFiling, std::string* path);

// Deletes every file of `folder` whose name matches the wildcard `pattern`. Returns how many went.
int DeleteMatching(const std::string& folder, const std::string& pattern);

// ---- Batch-file runs ------------------------------------------------------------------------------

// A client of the batch as the batch reader gives it out: flag bit 0 (1) federal filing, bit 1 (2)
// Quebec filing.
struct BatchClient {
  long familyId = 0;
  long clientId = 0;
  unsigned char flags = 0;
};

// The batch's clients, walked from the first each time a run starts (the driver adapts its batch
// reader to this).
class BatchClientSource {
 public:
  virtual ~BatchClientSource() = default;
  virtual bool First(BatchClient* client) = 0;
  virtual bool Next(BatchClient* client) = 0;
};

struct BatchFileRunStats {
  int filesKept = 0;     // batch files closed with returns (message 344 posted for each)
  int filesDeleted = 0;  // files opened that received no return
  int returns = 0;       // returns written
};

// The batch-file run of one jurisdiction, for individual returns: federal (1) takes the clients with
// flag bit 0 and form 1, Quebec (2) those with bit 1 and form 4. Starts the window's pass
// (Init(58702, clientCount)), then for each such client steps the window and checks for cancel, and
// appends the client's return to the open batch file (opening one when none is). A file is closed with
// its closing element and message 344 when the preparer changes (the client then goes into a new
// file) or, federal, when it holds 30 returns; at the end an open file is closed the same way, or
// deleted when it received no return. A block without headerInFile writes no returns.
// Returns false when the user cancelled (cancelFlag set; the file being written is removed), true
// otherwise. `window` may be null (no stepping, no cancel, no messages). `stats` may be null.
bool RunBatchFiles(CBatchProgressDlg* window, bool* cancelFlag, BatchClientSource& clients, int jurisdiction,
                   bool preFiling, int clientCount, BatchFileRunStats* stats = nullptr);

}  // namespace kx

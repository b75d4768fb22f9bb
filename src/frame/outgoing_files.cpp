/*
 * Builds the paths of the files exchanged through the data folder, writes return documents, hands
 * out interchange numbers and packs individual returns into numbered batch files. A batch run
 * opens a file when a client needs one, appends return bodies to it and closes or deletes it.
 * Opening a file selects the jurisdiction's setup block in the shared context, and the interchange
 * counter needs that block, so the selection has to come before a number is taken. Paths are
 * worked out from the context at each call and follow a change of its data folder, program kind or
 * tax year.
 */
#include "frame/outgoing_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "documents/document_builder.h"
#include "frame/batch_log.h"
#include "host/progress.h"
#include "host/strings.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace kx {
namespace {

// Leaves the counter seven digits, 0 to 9,999,999, so it cannot spill into the tax-year digit
// placed above it.
constexpr long kCounterModulus = 10000000L;
constexpr std::size_t kCounterReadSize = 128;
constexpr int kMaxBatchFiles = 1000;
constexpr int kFederalReturnsPerFile = 30;
constexpr std::size_t kFileLineLimit = 199;
constexpr int kFileWrittenMessage = 1082;
constexpr int kFilePathMessage = 58875;
constexpr int kBatchFileMessage = 344;
constexpr int kPassMessage = 58702;

std::string DataFolder() { return Context().dataFolder; }

std::string InOut(const char* name) { return OutgoingFolder() + name; }

// `format` must contain exactly one conversion, for a long; the result is cut at 63 characters
// before the folder is put in front.
std::string Formatted(const char* format, long clientId) {
  char name[64];
  std::snprintf(name, sizeof name, format, clientId);
  return OutgoingFolder() + name;
}

// A single write may take only part of the data, so this goes on from where it stopped. A signal
// only repeats the call; a result of zero counts as failure, which keeps the loop from spinning.
// Empty data succeeds without a write.
bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Keeps the trailing slash: "/data/T4/KX1EFISA.GBL" gives "/data/T4/". A path without a slash
// gives an empty string.
std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Types 2 and 4 share a letter, so their batch files compete for the same numbers when the rest of
// the name agrees.
char FileTypeLetter(unsigned char fileTypeIndex) {
  switch (fileTypeIndex) {
    case 0: return 'D';
    case 1: return 'S';
    case 2:
    case 4: return 'I';
    default: return 'O';
  }
}

}  // namespace

std::string OutgoingFolder() { return DataFolder() + kOutgoingFolderName + "/"; }
std::string IncomingFolder() { return DataFolder() + kIncomingFolderName + "/"; }

std::string ReturnFileName(long clientId, int programKind) {
  char name[64];
  switch (programKind) {
    case kIndividuals: std::snprintf(name, sizeof name, "%ld.ws", clientId); break;
    case kCorporations: std::snprintf(name, sizeof name, "%ld.COR", clientId); break;
    case kTrusts: std::snprintf(name, sizeof name, "T3_%ld.XML", clientId); break;
    case kPartnerships: std::snprintf(name, sizeof name, "T5013_%ld.XML", clientId); break;
    default: return {};
  }
  return name;
}

std::string ReturnFilePath(long clientId, int programKind) {
  const std::string name = ReturnFileName(clientId, programKind);
  // An unknown kind must stay empty here; adding the folder would yield the path of E_OUT itself.
  return name.empty() ? name : InOut(name.c_str());
}

std::string TrustJsonFilePath(long clientId) { return Formatted("T3_%ld.Json", clientId); }
std::string QuebecReturnFilePath(long clientId) { return Formatted("%ld.MRQ", clientId); }
std::string PadRequestFilePath(long clientId) { return Formatted("CRAPAD_%ld.XML", clientId); }
std::string Mr69FilePath(long clientId) { return Formatted("MR69_%ld.XML", clientId); }
std::string Rl15FilePath(long clientId) { return Formatted("RL15_%ld.XML", clientId); }
std::string Rl16FilePath(long clientId) { return Formatted("RL16_%ld.XML", clientId); }
std::string NetfileResultFilePath(long clientId) { return Formatted("%ld.RESULT", clientId); }

std::string FormFilePath(const std::string& formName, long clientId) {
  return OutgoingFolder() + formName + "_" + std::to_string(clientId) + ".XML";
}

int ProgramNumber(int programKind) { return programKind == kPartnerships ? 5013 : programKind; }

// Uses the program kind as it is, so partnerships count in T4 although their archive lies under
// T5013.
std::string InterchangeCounterPath() {
  return DataFolder() + "T" + std::to_string(Context().programKind) + "/KX1EFISA.GBL";
}

static std::string ArchivePath(const char* kind) {
  const ModuleContext& ctx = Context();
  const int program = ProgramNumber(ctx.programKind);
  char name[64];
  // For partnerships in 2023 the data file is T5013/2023/KX5013EA23; the year is padded to two
  // digits, so 2005 ends in 05.
  std::snprintf(name, sizeof name, "T%d/%d/KX%dE%s%.2d", program, ctx.taxYear, program, kind, ctx.taxYear % 100);
  return DataFolder() + name;
}

std::string ArchiveDataPath() { return ArchivePath("A"); }
std::string ArchiveIndexPath() { return ArchivePath("I"); }

bool MakeDataSubfolder(const std::string& folder, std::string* why) {
  return platform::MakeDirectoriesBelow(DataFolder(), folder, why);
}

bool DoNotProcessAcks() { return platform::FileExists(kDoNotProcessAcksName); }

// Type index 0 with a header, a federal block of carrier type 12 and number 7 give
// "KX&&DERF007.TED". The extensions matter to the clearing of E_OUT: "000" and "TED" match
// kUnsentBatchPatterns, "PRE" and "TEP" do not.
std::string BatchFileName(const EfileSetupBlock& block, bool federalBlock, bool preFiling, int number) {
  const char carrier = block.directCarrier ? 'D' : federalBlock ? 'F' : 'Q';
  const char* extension = preFiling ? "PRE" : "000";
  if (federalBlock && block.carrierType == 12) extension = preFiling ? "TEP" : "TED";
  char name[32];
  std::snprintf(name, sizeof name, "KX&&%c%cR%c%03d.%s", FileTypeLetter(block.fileTypeIndex),
                block.headerInFile ? 'E' : 'R', carrier, number % kMaxBatchFiles, extension);
  return name;
}

// Building the document takes an interchange number, which stays used even if the write then
// fails; a document passed in takes none. The result is 0 on failure too, so only the log tells
// the outcomes apart.
int WriteReturnFile(CBatchProgressDlg* window, bool*, long familyId, long clientId, int jurisdiction, int form,
                    const std::string& path, const std::string& document) {
  const ModuleContext& ctx = Context();
  std::string built;
  if (document.empty())
    BuildReturnDocument(familyId, clientId, ctx.taxYear, ctx.testMode, jurisdiction, form, NextInterchangeNumber(),
                        built);
  const std::string& text = document.empty() ? built : document;
  std::string failure;
  try {
    const int fd = platform::CreatePrivateFile(path);
    // Written through to the disk: the user or a tool may pick the file up as soon as it is there.
    const bool written = WriteAll(fd, text) && fsync(fd) == 0;
    // Saved at once, because close and the removal below may change errno before the message is
    // made.
    const int writeErrno = errno;
    close(fd);
    if (!written) {
      platform::RemoveFile(path);
      failure = "The return file " + path + " could not be written: " + std::strerror(writeErrno);
    }
  } catch (const platform::FileError& e) {
    // Refused (a link or another kind of file at its name, no room, no right): nothing is written.
    failure = std::string("The return file could not be written: ") + e.what();
  }
  if (!failure.empty()) {
    // Say what happened instead of announcing a file that is not there.
    if (window) window->PostToLog(failure);
    return 0;
  }
  if (window) {
    window->PostToLog(FormatHostMessage(kFileWrittenMessage));
    std::string line = FormatHostMessage(kFilePathMessage, {path});
    // Shortens only the log line; the file keeps its full path.
    if (line.size() > kFileLineLimit) line.resize(kFileLineLimit);
    window->PostToLog(line);
    window->PostToLog(" ");
  }
  return 0;
}

int NextInterchangeNumber() { return NextInterchangeNumber(kCounterLockWait); }

// Reads, advances and records the counter under one lock. With tax year 2023, 41 in the file and
// 57 in the active block, the result is 30000057 and the file then holds "ISA=58".
int NextInterchangeNumber(std::chrono::milliseconds lockWait) {
  ModuleContext& ctx = Context();
  if (!ctx.activeSetup) return -1;
  const std::string path = InterchangeCounterPath();
  // The program folder may not exist yet (partnerships have no "T4" folder of their own).
  MakeDataSubfolder(ParentFolder(path));
  // O_NOFOLLOW refuses a link at the counter's name, and O_DSYNC makes the new number reach the
  // disk before the write returns.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_DSYNC, 0644);
  if (fd < 0) return -1;
  // The counter is taken by one opener at a time. Another process (a second transmit on the same
  // folder) holds it only for a read and a write, so a second opener waits its turn rather than
  // failing; only a counter held past the wait gives -1, never the same number twice.
  const auto deadline = std::chrono::steady_clock::now() + lockWait;
  // flock has no timeout of its own, so the lock is polled without blocking until the deadline. An
  // error other than "held elsewhere" gives up at once.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One byte more than is ever read, all zero, so the text is terminated for strncmp and strtol.
  char text[kCounterReadSize + 1] = {};
  std::size_t got = 0;
  while (got < kCounterReadSize) {
    const ssize_t n = pread(fd, text + got, kCounterReadSize - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A new file, or one that does not begin with "ISA=", counts as 0, and the block's own counter
  // then decides.
  long stored = 0;
  if (std::strncmp(text, "ISA=", 4) == 0) {
    stored = std::strtol(text + 4, nullptr, 10);
    if (stored < 0) stored = 0;
    stored %= kCounterModulus;
  }
  long counter = ctx.activeSetup->interchangeCounter;
  if (counter < 0) counter = 0;
  counter %= kCounterModulus;
  // Taking the larger lets the setup record move the sequence forward but never back behind the
  // file.
  const long value = stored > counter ? stored : counter;
  const long result = static_cast<long>(ctx.taxYear % 10) * kCounterModulus + value;

  char next[32];
  const int length = std::snprintf(next, sizeof next, "ISA=%ld", (value + 1) % kCounterModulus);
  const std::string record(next, static_cast<std::size_t>(length) + 1);  // with its terminating zero byte
  bool written = pwrite(fd, record.data(), record.size(), 0) == static_cast<ssize_t>(record.size());
  // A longer earlier number must not leave its digits behind the new one.
  written = written && ftruncate(fd, static_cast<off_t>(record.size())) == 0;
  // Closing releases the lock, so it must come after the new number is written and the file cut to
  // length.
  close(fd);
  // A number that could not be recorded would be handed out again: it is not handed out at all.
  return written ? static_cast<int>(result) : -1;
}

// The chosen block stays active after the return, also when no file could be created;
// RunBatchFiles reads it from the context.
int OpenBatchFile(int jurisdiction, bool preFiling, std::string* path) {
  ModuleContext& ctx = Context();
  const bool federal = jurisdiction == kFederalJurisdiction;
  ctx.activeSetup = federal ? &ctx.federalSetup : &ctx.provincialSetup;
  const EfileSetupBlock& block = *ctx.activeSetup;
  MakeDataSubfolder(OutgoingFolder());
  int fd = -1;
  std::string filePath;
  // A taken name moves on to the next number; another error ends the search, as a different number
  // would not cure it.
  for (int number = 0; number < kMaxBatchFiles && fd < 0; ++number) {
    filePath = OutgoingFolder() + BatchFileName(block, federal, preFiling, number);
    // Created only when new, so two writers can never take the same number.
    fd = open(filePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_DSYNC, 0600);
    if (fd < 0 && errno != EEXIST) return -1;
  }
  if (fd < 0) return -1;
  if (path) *path = filePath;
  if (block.headerInFile) {
    long number = NextInterchangeNumber();
    // Type 2 numbers are the transmission prefix followed by the last four digits of the
    // interchange number: prefix 12345 and 30000057 give 123450057.
    if (block.fileTypeIndex == 2) number = std::atol(ctx.transmissionPrefix) * 10000L + number % 10000L;
    std::string header;
    BuildDocumentHeader(header, jurisdiction, ctx.testMode ? 'T' : 'P', federal ? 2 : 4, true, number);
    WriteAll(fd, header);
  }
  return fd;
}

// A file that cannot be removed is left out of the count and does not stop the others.
int DeleteMatching(const std::string& folder, const std::string& pattern) {
  int deleted = 0;
  for (const std::string& name : platform::FindFiles(folder, pattern))
    if (platform::RemoveFile(platform::JoinPath(folder, name))) ++deleted;
  return deleted;
}

// Each client is added to the open file, and the file is closed on a preparer change or at the
// federal limit. With 65 federal returns of one preparer, all built and written, the files hold
// 30, 30 and 5.
bool RunBatchFiles(CBatchProgressDlg* window, bool* cancelFlag, BatchClientSource& clients, int jurisdiction,
                   bool preFiling, int clientCount, BatchFileRunStats* stats) {
  const bool federal = jurisdiction == kFederalJurisdiction;
  const unsigned char flagBit = federal ? 1 : 2;
  const int form = federal ? 1 : 4;
  BatchFileRunStats local;
  // Counting goes to a local when the caller wants no figures. The totals restart at zero, so a
  // caller adding up two runs needs a separate object for each.
  BatchFileRunStats& s = stats ? *stats : local;
  s = BatchFileRunStats{};

  int fd = -1;
  std::string path;
  std::string prepBuf;
  int count = 0;    // the builder's running count within the file
  int returns = 0;  // returns actually written into the file
  bool withReturns = true;

  // Needs an open descriptor and leaves fd at -1, which is the sign for the loop to open another
  // file. The closing goes in before the descriptor is closed.
  auto closeFile = [&] {
    if (withReturns) {
      std::string closing;
      BuildDocumentClosing(closing, jurisdiction, form);
      WriteAll(fd, closing);
    }
    close(fd);
    fd = -1;
    if (returns > 0) {
      if (window) window->PostToLog(FormatHostMessage(kBatchFileMessage, {path}));
      ++s.filesKept;
    } else {
      platform::RemoveFile(path);
      ++s.filesDeleted;
    }
    // The next file must start without a preparer, or its first return could be taken for a change
    // of preparer.
    prepBuf.clear();
  };

  if (window) window->Init(kPassMessage, clientCount);
  BatchClient client;
  for (bool more = clients.First(&client); more; more = clients.Next(&client)) {
    if (!(client.flags & flagBit)) continue;
    // A client can pass through the inner loop twice; this keeps the window's step and the cancel
    // check to one per client.
    bool stepped = false;
    bool again = true;
    while (again) {
      again = false;
      // Opened only once a client of this jurisdiction turns up, so a batch without any leaves no
      // file behind.
      if (fd < 0) {
        fd = OpenBatchFile(jurisdiction, preFiling, &path);
        count = 0;
        returns = 0;
        prepBuf.clear();
        withReturns = Context().activeSetup && Context().activeSetup->headerInFile;
      }
      if (!stepped) {
        stepped = true;
        if (window) window->NextBatchTransaction();
        if (CancelRequested(window, cancelFlag)) {
          // The file being written lacks its closing: it is of no use to anyone.
          if (fd >= 0) {
            close(fd);
            platform::RemoveFile(path);
          }
          // Files closed earlier in the run stay in E_OUT, and the returns of the removed file
          // remain in the statistics.
          return false;
        }
      }
      // Without a header in the file nothing is appended; the one opened file stays empty and is
      // deleted at the end.
      if (fd < 0 || !withReturns) break;
      std::string body;
      const bool hadPreparer = !prepBuf.empty();
      const int result = BuildReturnBody(window, client.familyId, client.clientId, jurisdiction, form, body, count,
                                         prepBuf);
      // The builder reports a change of preparer by failing and emptying a buffer that was filled
      // before the call. Another failure merely leaves this client out of the file.
      const bool preparerChanged = result != 0 && hadPreparer && prepBuf.empty();
      if (result == 0 && WriteAll(fd, body)) {
        ++returns;
        ++s.returns;
      }
      if (preparerChanged || (federal && returns >= kFederalReturnsPerFile)) {
        closeFile();
        // Only a preparer change repeats the client, since it is not yet in a file; at the limit
        // of 30 it already is. The repeat starts with an empty buffer, so it cannot report a
        // change again and the loop ends.
        again = preparerChanged;
      }
    }
  }
  // If the last return filled its file, fd is already -1 and no second closing takes place.
  if (fd >= 0) closeFile();
  return true;
}

}  // namespace kx

// The module-wide record: what initialisation read from the host's setup and e-file setup records.
// One instance lives for the process; entry points run one at a time on the host's interface thread,
// so it is not locked.
#pragma once

#include <cstddef>
#include <string>

struct HostContext;

namespace kx {

// Credentials, carrier and interchange identifiers of one jurisdiction.
struct EfileSetupBlock {
  std::string prepNumber;
  std::string prepPassword;  // a secret: never logged or shown
  std::string transmitterNumber;
  std::string carrierNui;
  unsigned char setupComplete = 0;
  unsigned char fileTypeIndex = 0;
  unsigned char carrierType = 0;
  unsigned char headerInFile = 0;
  unsigned char directCarrier = 0;
  int autoTransmit = 0;
  int interchangeCounter = 0;
  unsigned char passDone = 0;
  char senderQualifier[3] = {};
  char senderId[16] = {};
  char receiverQualifier[3] = {};
  char receiverId[16] = {};
  char ediVersion[7] = {};
};

// File type index by carrier type (batch-file names and numbering key on it).
unsigned char FederalFileTypeIndex(int carrierType);
unsigned char ProvincialFileTypeIndex(int carrierType);

enum ProgramKind : int { kIndividuals = 1, kCorporations = 2, kTrusts = 3, kPartnerships = 4 };

struct ModuleContext {
  int setupFile = -1;                  // the host's open global setup file (a descriptor)
  HostContext* hostContext = nullptr;  // owned by the host
  char userCode[5] = {};
  char language = 0;                   // 'E' or 'F'
  int programKind = 0;
  int taxYear = 0;
  int secondaryYear = 0;
  char dataFolder[260] = {};           // ends with '/'
  char transmissionPrefix[6] = {};
  bool testMode = false;
  EfileSetupBlock federalSetup;
  EfileSetupBlock provincialSetup;
  EfileSetupBlock* activeSetup = nullptr;  // chosen by the batch driver; null outside a batch
};

// The process's context.
ModuleContext& Context();

// Sets the context's data folder. Everything below it is addressed by appending to it, so it always
// ends with '/': a folder given without one gets it, and a folder that, with its separator, is longer
// than the field can hold (259 characters) is cut so that the separator still ends it.
void SetContextDataFolder(const std::string& folder);

// Reads `length` bytes at `position` of the setup file into `destination`; true only when the seek
// and the read succeeded and every byte arrived.
bool ReadSetupField(long position, void* destination, std::size_t length);

// Reads the context's fields from the setup file (true only when every field was read: the file must
// be at least 8,696 bytes), then rebuilds both setup blocks from the e-file setup records of the data
// folder. A record that cannot be read leaves its block as it was.
bool ReadModuleSetup();

// Refreshes testMode from the host's internal configuration ("EfileTestMode").
void RefreshTestMode();

}  // namespace kx

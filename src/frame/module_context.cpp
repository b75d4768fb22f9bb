/*
 * Fills the process-wide context from fixed byte positions in the host's setup file and from the
 * e-file setup records of the data folder. ReadModuleSetup reads the positions first, because the
 * data folder and program kind found there are passed to CEfileSetupIO. Record 0 then fills the
 * federal block and record 1 the provincial one, in that order, since the provincial block takes
 * over the federal interchange counter. ReadSetupField works on the descriptor held in Context(),
 * so setupFile has to be set beforehand.
 */
#include "frame/module_context.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/setup_io.h"

namespace kx {
namespace {

// Where the module's fields sit in the host's global setup file.
constexpr long kUserCodePos = 980;
constexpr long kLanguagePos = 1062;
constexpr long kProgramKindPos = 776;
constexpr long kTaxYearPos = 2130;
constexpr long kSecondaryYearPos = 1056;
constexpr long kDataFolderPos = 5042;
constexpr std::size_t kDataFolderLength = 64;
constexpr long kTransmissionPrefixPos = 789;
constexpr std::size_t kTransmissionPrefixLength = 6;
// The setup record the suite reads along with ours ends at byte 8,695; reading it tells whether the
// file is whole, so a setup file cut short is noticed even though our own fields lie before its end.
constexpr long kLastSetupFieldPos = 8692;
constexpr std::size_t kLastSetupFieldLength = 4;

// Keeps at most size - 1 bytes so the terminator fits: 15 characters for a 16-byte senderId.
// `size` must be at least 1, or size - 1 wraps round.
void CopyLimited(char* dest, std::size_t size, const std::string& src) {
  const std::size_t n = src.size() < size - 1 ? src.size() : size - 1;
  std::memcpy(dest, src.data(), n);
  dest[n] = '\0';
}

}  // namespace

void SetContextDataFolder(const std::string& folder) {
  ModuleContext& ctx = Context();
  std::string text = folder;
  if (!text.empty() && text.back() != '/') text += '/';
  if (text.size() > sizeof ctx.dataFolder - 1) {
    // One place is kept for the slash: a 300-character folder is cut to 258 characters, the slash
    // makes 259, and the last of the 260 bytes is left for the terminator.
    text.resize(sizeof ctx.dataFolder - 2);
    text += '/';
  }
  CopyLimited(ctx.dataFolder, sizeof ctx.dataFolder, text);
}

namespace {

// Puts the bytes together by value, so the machine's byte order does not matter: E8 07 gives
// 0x07E8, which is 2024. Values from 0x8000 up come out negative.
int16_t LittleEndian16(const unsigned char* b) {
  return static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
}

bool CarrierIn(int carrierType, std::initializer_list<int> types) {
  for (int t : types)
    if (t == carrierType) return true;
  return false;
}

// Fields both blocks take from a record the same way.
void FillCommon(EfileSetupBlock& block, const CEfileSetupIO& io) {
  block.prepNumber = io.GetPrepNum();
  block.transmitterNumber = io.GetTransNum();
  block.prepPassword = io.GetPrepPw();
  block.carrierNui = io.GetCarrierNUI();
  block.setupComplete = static_cast<unsigned char>(io.GetCorrectSetup());
  CopyLimited(block.senderQualifier, sizeof block.senderQualifier, "ZZ");
  CopyLimited(block.receiverQualifier, sizeof block.receiverQualifier, "ZZ");
  CopyLimited(block.receiverId, sizeof block.receiverId, io.GetCarrierNode());
  CopyLimited(block.ediVersion, sizeof block.ediVersion, "004010");
  block.carrierType = static_cast<unsigned char>(io.GetCarrierType());
  block.directCarrier = CarrierIn(io.GetCarrierType(), {1, 8}) ? 1 : 0;
  block.autoTransmit = io.GetAuto();
}

void FillFederal(EfileSetupBlock& block, const CEfileSetupIO& io) {
  FillCommon(block, io);
  const int carrier = io.GetCarrierType();
  CopyLimited(block.senderId, sizeof block.senderId, io.GetCarrierNUI());
  block.headerInFile = CarrierIn(carrier, {1, 4, 8}) ? 1 : 0;
  block.fileTypeIndex = FederalFileTypeIndex(carrier);
  // Type 12 is not in the header list above, so its flag is set here. This has to follow the
  // general assignments, because it replaces the sender and transmitter numbers they made.
  if (carrier == 12) {
    CopyLimited(block.senderId, sizeof block.senderId, io.GetPrepNum());
    block.transmitterNumber = io.GetPrepNum();
    block.headerInFile = 1;
  }
  // Keeps the last seven digits: 12,345,678 becomes 2,345,678.
  block.interchangeCounter = static_cast<int>(io.GetISA() % 10000000L);
}

void FillProvincial(EfileSetupBlock& block, const CEfileSetupIO& io, int federalCounter) {
  FillCommon(block, io);
  const int carrier = io.GetCarrierType();
  CopyLimited(block.senderId, sizeof block.senderId, io.GetPrepNum());
  block.headerInFile = CarrierIn(carrier, {1, 7, 8}) ? 1 : 0;
  block.fileTypeIndex = ProvincialFileTypeIndex(carrier);
  // Types 1 and 8 go by fixed identifiers, written last because they replace the preparer number
  // and the carrier node set above.
  if (CarrierIn(carrier, {1, 8})) {
    CopyLimited(block.senderId, sizeof block.senderId, "ZARVO000245");
    CopyLimited(block.receiverId, sizeof block.receiverId, "0440-ITED-150");
  }
  block.interchangeCounter = federalCounter;
}

}  // namespace

ModuleContext& Context() {
  static ModuleContext context;
  return context;
}

unsigned char FederalFileTypeIndex(int carrierType) {
  switch (carrierType) {
    case 1: return 0;
    case 4: return 1;
    case 8: return 2;
    default: return 3;
  }
}

unsigned char ProvincialFileTypeIndex(int carrierType) {
  switch (carrierType) {
    case 1: return 0;
    case 4: return 1;
    case 8: return 2;
    default: return 4;
  }
}

bool ReadSetupField(long position, void* destination, std::size_t length) {
  const int fd = Context().setupFile;
  if (fd < 0 || position < 0) return false;
  if (lseek(fd, position, SEEK_SET) != position) return false;
  auto* out = static_cast<unsigned char*>(destination);
  std::size_t got = 0;
  // One read may deliver fewer bytes than asked for, so the loop goes on from where it stopped.
  // Reaching the end of the file is a failure, and the bytes that did arrive stay in
  // `destination`.
  while (got < length) {
    const ssize_t n = read(fd, out + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Stops at the first field that cannot be read: the fields before it already hold their new
// values, the later ones keep what they had.
static bool ReadSetupFields(ModuleContext& ctx) {
  unsigned char b[kDataFolderLength + 1] = {};

  if (!ReadSetupField(kUserCodePos, b, 4)) return false;
  std::memcpy(ctx.userCode, b, 4);
  ctx.userCode[4] = '\0';

  if (!ReadSetupField(kLanguagePos, b, 1)) return false;
  ctx.language = static_cast<char>(b[0]);

  if (!ReadSetupField(kProgramKindPos, b, 1)) return false;
  ctx.programKind = static_cast<signed char>(b[0]);

  if (!ReadSetupField(kTaxYearPos, b, 2)) return false;
  ctx.taxYear = LittleEndian16(b);

  if (!ReadSetupField(kSecondaryYearPos, b, 2)) return false;
  ctx.secondaryYear = LittleEndian16(b);

  std::memset(b, 0, sizeof b);
  // The array is one byte longer than this field, so a folder filling all 64 bytes still ends at a
  // zero.
  if (!ReadSetupField(kDataFolderPos, b, kDataFolderLength)) return false;
  SetContextDataFolder(std::string(reinterpret_cast<const char*>(b)));

  if (!ReadSetupField(kTransmissionPrefixPos, b, kTransmissionPrefixLength)) return false;
  std::memcpy(ctx.transmissionPrefix, b, kTransmissionPrefixLength);
  // Six bytes in the file, but a text of the context: keep it terminated.
  ctx.transmissionPrefix[sizeof ctx.transmissionPrefix - 1] = '\0';

  return ReadSetupField(kLastSetupFieldPos, b, kLastSetupFieldLength);
}

bool ReadModuleSetup() {
  ModuleContext& ctx = Context();
  // A failure here does not stop the setup blocks from being rebuilt: they use the folder and
  // program kind the context holds by then, and the result reports the failure.
  const bool fieldsRead = ReadSetupFields(ctx);

  CEfileSetupIO io(ctx.dataFolder, ctx.programKind);
  int error = 0;
  if (io.Read(0, &error)) FillFederal(ctx.federalSetup, io);
  io.Reset();
  if (io.Read(1, &error)) FillProvincial(ctx.provincialSetup, io, ctx.federalSetup.interchangeCounter);
  return fieldsRead;
}

void RefreshTestMode() {
  bool on = false;
  GetZarvoInternalConfig("EfileTestMode", &on);
  Context().testMode = on;
}

}  // namespace kx

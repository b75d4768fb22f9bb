// The module's exported entry points: start-up and the status-bit operations. Each is a thin
// C-linkage shell over the module's own routines.
#include <cstring>

#include "frame/module_context.h"
#include "frame/status_bits.h"
#include "host/host_context.h"
#include "host/host_ui.h"
#include "host/setup_io.h"
#include "kxwefile.h"

namespace {

// Cuts a text to size - 1 characters and always terminates it, so a field of 8 bytes holds at most
// 7. `size` must be at least 1, or size - 1 wraps around.
void CopyLimited(char* dest, std::size_t size, const char* src) {
  if (!src) src = "";
  const std::size_t n = strnlen(src, size - 1);
  std::memcpy(dest, src, n);
  dest[n] = '\0';
}

}  // namespace

extern "C" {

// A failed setup read shows a message but does not stop the start-up; the return value comes from
// InitAbeDLL alone. A null host context keeps the one already stored.
int InitEfileDLL(int setupFile, void* hostContext) {
  kx::ModuleContext& ctx = kx::Context();
  ctx.setupFile = setupFile;
  if (!kx::ReadModuleSetup())
    CurrentHostUi().MessageBox("Error reading setup file in InitEfileDLL().", "", MB_OK);
  if (hostContext) ctx.hostContext = static_cast<HostContext*>(hostContext);
  return InitAbeDLL(ctx.hostContext);
}

// Fills the context from the arguments instead of a setup file, and returns the host pointer
// exactly as passed, even when null left an earlier one in place.
void* ManualInitEfileDLL(const char* userCode, char language, int programKind, char /*flag*/, int taxYear,
                         int secondaryYear, const char* dataFolder, void* hostContext) {
  kx::ModuleContext& ctx = kx::Context();
  CopyLimited(ctx.userCode, sizeof ctx.userCode, userCode);
  ctx.language = language;
  ctx.programKind = programKind;
  ctx.taxYear = taxYear;
  ctx.secondaryYear = secondaryYear;
  kx::SetContextDataFolder(dataFolder ? dataFolder : "");
  if (hostContext) ctx.hostContext = static_cast<HostContext*>(hostContext);
  return hostContext;
}

// Reduced to 1 or 0 because a mask such as 0x200 would become 0 when narrowed to an unsigned char.
unsigned char GetStatusBit(unsigned char bit, uint32_t word) {
  return (word & kx::StatusBitMask(bit)) ? 1 : 0;
}

void SetStatusBit(unsigned char bit, uint32_t* word) {
  if (word) *word |= kx::StatusBitMask(bit);
}

void ClearStatusBit(unsigned char bit, uint32_t* word) {
  if (word) *word &= ~kx::StatusBitMask(bit);
}

}  // extern "C"

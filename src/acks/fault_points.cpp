/*
 * Keeps one process-wide hook and passes it the place name given to each call.
 */
#include "acks/fault_points.h"

namespace kx {
namespace {
FaultHook g_hook = nullptr;
}  // namespace

FaultHook SetFaultHook(FaultHook hook) {
  const FaultHook previous = g_hook;
  g_hook = hook;
  return previous;
}

void FaultPoint(const char* place) {
  if (g_hook) g_hook(place);
}

}  // namespace kx

// Named places where a crash would leave a different state on disk. On the acknowledgement path: each
// write to the archive's data file, the commit of a document's unit, the removal of its file. On the
// filing path: a return's preparation before its commit, every answer a transmitter keeps in E_IN, an
// answer kept but not yet committed. Tests
// install a hook that ends the process at the Nth place, to prove that a rerun completes the work
// exactly once. Without a hook a place costs one call and a null test.
#pragma once

namespace kx {

using FaultHook = void (*)(const char* place);

// Installs `hook` (null removes it); returns the previous one.
FaultHook SetFaultHook(FaultHook hook);
// Calls the installed hook with `place`.
void FaultPoint(const char* place);

}  // namespace kx

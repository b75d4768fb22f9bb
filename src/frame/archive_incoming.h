// The step that ends every ordinary batch: the files the host's transmission tools left in E_OUT
// after sending are archived (then deleted), and the files in E_IN are processed as acknowledgements.
#pragma once

class CBatchProgressDlg;

namespace kx {

// Opens the archive of the context's year; archives and deletes each E_OUT file matching "KX##*.*"
// (a file that cannot be archived stays, and the log says so); unless "KXDoNotProcessAcks" exists in
// the current folder, processes each E_IN file matching "KX&*.*" (files that cannot be processed stay
// for the next batch; the log says why). Before each file, a cancel request on `window` sets
// *cancelFlag and returns false, leaving the remaining files in place. `window` may be null (no cancel
// checks, no log). False also when the archive cannot be opened (nothing is touched then).
bool ArchiveAndProcessIncoming(CBatchProgressDlg* window, bool* cancelFlag);

// Removes the temporary result files that runs killed half-way left in E_IN (RemoveStaleResultTemps),
// one log line on `window` (may be null) for each. Every batch does this first, and so does the
// incoming processing.
void RemoveStaleIncomingTemps(CBatchProgressDlg* window);

}  // namespace kx

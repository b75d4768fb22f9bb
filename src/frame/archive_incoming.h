// The step that ends every ordinary batch: the files the host's transmission tools left in E_OUT
// after sending are archived (then deleted), and the files in E_IN are processed as acknowledgements.
// The same processing of E_IN also opens a batch, so that an answer an earlier run received (and a
// cancel or a crash kept from being recorded) reaches its client before that client can be sent again.
#pragma once

#include <string>
#include <vector>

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

// Processes E_IN as ArchiveAndProcessIncoming does, without touching E_OUT. With a `cancelFlag`, a
// cancel request on `window` before a file stops the step as above; with none the step does not stop
// (what a cancelled batch uses to record the answers that arrived before it returns). False when the
// archive cannot be opened or the step stopped on a cancel.
bool ApplyIncoming(CBatchProgressDlg* window, bool* cancelFlag);

// An authority's acceptance of a return that is still in E_IN after its processing (it could not be
// applied now, or "KXDoNotProcessAcks" keeps E_IN from being processed): the return was filed, so its
// client must not be sent again before it is recorded.
struct WaitingAcceptance {
  long clientId = 0;
  int jurisdiction = 0;  // the batch's client flag it answers: 1 federal, 2 Quebec, 8 Alberta
  std::string file;      // its name in E_IN
};

// The acceptances among E_IN's result files (a confirmation and no error); files that
// cannot be read as result files are not among them.
std::vector<WaitingAcceptance> AcceptancesWaitingInIncoming();

}  // namespace kx

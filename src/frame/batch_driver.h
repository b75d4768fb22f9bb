// The batch transmission driver: walks a batch the host prepared, hands each client to the routing,
// keeps the batch's progress window informed, honours its cancel button and ends an ordinary batch by
// archiving what went out and processing what came in. It never talks to an authority itself.
#pragma once

class CBatchProgressDlg;

namespace kx {

// What the export does: deletes the unsent batch files of an earlier run from E_OUT ("K*.0*", then
// "K*.TED"), runs the batch, deletes them again, and gives the batch's result. `cancelFlag` is the
// host's flag: the driver and every transmitter set it to stop the batch (null: a flag of the call's
// own). False when the batch could not start, was cancelled, or the end-of-batch step did not finish.
bool TransmitBatch(int batch, bool* cancelFlag);

// The driver alone, without the clearing of E_OUT.
bool RunBatch(int batch, bool* cancelFlag);

// The step that ends an ordinary batch: archives E_OUT's sent files and processes E_IN
// (ArchiveAndProcessIncoming). Tests may replace it; null restores it. The routine answers false when
// it stopped on a cancel request.
using EndOfBatchStep = bool (*)(CBatchProgressDlg* window, bool* cancelFlag);
void SetEndOfBatchStep(EndOfBatchStep step);

// What a transmitter calls when an authority's answer was read but could not be recorded (the client
// or E_IN could not be written); it has told the user where the answer is. The batch goes on with
// its other clients and ends as a failure.
void NoteUnrecordedAnswer();

// The check a batch makes before it sends anything: E_OUT, E_IN, the year's archive (its folder and
// files), the temporary folder of the capture files and the host database can all be written now,
// and the archive's files and the database are whole (opened and verified, not only found writable).
// True when so; otherwise false after posting to `window` (when given) what cannot be written and
// that nothing was sent.
bool CheckBatchCanRecord(CBatchProgressDlg* window);

// Closes the host's transmission-list window when it is open; a batch changes what it shows. The
// list dialog installs its routine here; with none installed there is no window to close.
using TransmissionListCloser = void (*)();
void SetTransmissionListCloser(TransmissionListCloser closer);

}  // namespace kx

/*
 * Stores an outcome in two steps, the result file and then the client record, and stays silent
 * when both succeed. The second step runs even if the first failed, so the log text depends on
 * which of the two worked.
 */
#include "reports/transmitter_outcome.h"

#include "acks/result_records.h"
#include "frame/batch_driver.h"
#include "frame/batch_log.h"
#include "frame/module_context.h"
#include "frame/outgoing_files.h"
#include "reports/result_recording.h"

namespace kx {

void StoreTransmitterOutcome(CBatchProgressDlg* window, const std::string& service, long clientId, int digits,
                             const TransmissionHeader& header, const ReturnResult& result,
                             const std::string& capturePath) {
  std::string path;
  std::string why;
  const bool kept = WriteResultFile(IncomingFolder(), digits, kSoapResultTag, header, result, &path, &why);
  // An error count of 0 is taken as acceptance and passes the tax year; a result with 3 errors
  // passes 0.
  const int year = result.ErrorCountField() == 0 ? Context().taxYear : 0;
  int error = 0;
  const bool recorded = RecordReturnResult(&result, &header, year, &error);
  if (recorded && kept) return;
  std::string text = "The " + service + " answer for client " + std::to_string(clientId);
  if (!recorded && kept) {
    text += " could not be recorded on the client; it is kept in " + path +
            " and the next batch or acknowledgement run applies it.";
  } else if (!recorded) {
    // Neither step worked, so no later run can pick the answer up and the capture is the copy the
    // user is pointed to.
    text += " could not be recorded, nor kept in E_IN (" + why + "); the answer is in " + capturePath +
            ". Record it by hand; do not send this return again.";
  } else {
    text += " is recorded on the client but could not be kept in E_IN: " + why;
  }
  PostWrappedToLog(window, text, kLogWidth);
  // Reached only when a step failed, because full success returned earlier.
  NoteUnrecordedAnswer();
}

}  // namespace kx

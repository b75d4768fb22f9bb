// What a transmitter does with the outcome it learnt in its own exchange: the result goes into E_IN
// first, so the acknowledgement processing applies it even when the client cannot be written now,
// then it is recorded on the client.
#pragma once

#include <string>

#include "acks/return_result.h"
#include "acks/transmission_header.h"

class CBatchProgressDlg;

namespace kx {

// Writes `result` as a result file of `digits` digits (3 or 5) into E_IN, then records it on its
// client. An accepted return is recorded with the program year so that its history is written now:
// once its acceptance bit is set, the later processing of the result file records nothing more; a
// rejection is recorded with year 0 and gets its history from that processing. When either step
// fails the log says, for `service`'s answer of `clientId`, where the answer is (the E_IN file, or
// `capturePath` when E_IN could not take it) and the batch is marked as not wholly recorded.
void StoreTransmitterOutcome(CBatchProgressDlg* window, const std::string& service, long clientId, int digits,
                             const TransmissionHeader& header, const ReturnResult& result,
                             const std::string& capturePath);

}  // namespace kx

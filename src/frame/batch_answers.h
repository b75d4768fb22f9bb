// What the authorities answered while the current batch ran, return by return. The client's status
// bits cannot say it: a return sent again on the office's request was accepted before and its
// answer changes nothing on the client, and NETFILE records nothing on the client at all. The host
// program reads this after the batch to tell the office what the batch sent and what came back.
//
// The batch driver clears the list when a batch starts and opens it once the answers of earlier runs
// waiting in E_IN are applied, so those do not count as this batch's. One batch at a time: the module
// runs on the host's thread.
#pragma once

#include <vector>

namespace kx {

enum class BatchAnswerKind {
  Accepted,  // the authority's confirmation
  Rejected,  // a rejection (with its errors)
  Answered,  // an answer the module keeps for the office without reading it (NETFILE's ".RESULT")
};

struct BatchAnswer {
  long clientId = 0;
  int jurisdiction = 0;  // the batch's client flag: 1 federal, 2 Quebec, 8 Alberta
  BatchAnswerKind kind = BatchAnswerKind::Answered;
};

// The jurisdiction flag of a return type of the result records (1, 3 and 8 federal, 2 and 4 Quebec,
// 6 Alberta); 0 for a type that belongs to no return of a batch.
int JurisdictionOfReturnType(int returnType);

// Starts an empty list that takes no answers yet (a batch starts), and opens it (the batch sends).
void ResetBatchAnswers();
void OpenBatchAnswers();
// Closes the list; what it holds stays readable until the next ResetBatchAnswers.
void CloseBatchAnswers();

// Notes an answer while the list is open; ignored otherwise.
void NoteBatchAnswer(long clientId, int jurisdiction, BatchAnswerKind kind);

// The answers noted, in the order they came.
const std::vector<BatchAnswer>& BatchAnswers();

}  // namespace kx

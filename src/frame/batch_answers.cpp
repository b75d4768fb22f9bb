/*
 * Keeps one list and one open flag for the whole process; resetting empties and shuts the list,
 * while closing only shuts it.
 */
#include "frame/batch_answers.h"

namespace kx {
namespace {
std::vector<BatchAnswer> gAnswers;
bool gOpen = false;
}  // namespace

int JurisdictionOfReturnType(int returnType) {
  switch (returnType) {
    case 1: case 3: case 8: return 1;
    case 2: case 4: return 2;
    case 6: return 8;
    default: return 0;
  }
}

void ResetBatchAnswers() {
  gAnswers.clear();
  gOpen = false;
}

void OpenBatchAnswers() { gOpen = true; }

void CloseBatchAnswers() { gOpen = false; }

void NoteBatchAnswer(long clientId, int jurisdiction, BatchAnswerKind kind) {
  if (gOpen) gAnswers.push_back({clientId, jurisdiction, kind});
}

// Refers to the live list, so a later note or reset changes what the caller sees.
const std::vector<BatchAnswer>& BatchAnswers() { return gAnswers; }

}  // namespace kx

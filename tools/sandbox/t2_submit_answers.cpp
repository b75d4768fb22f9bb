/*
 * Answers a submission by passing it through checks in a fixed order: credentials and business
 * number, then body, then duplicates, so a request with several problems gets the first matching
 * status. Accepted returns are remembered in state that the installed handler owns.
 */
#include "sandbox/t2_submit_answers.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "sandbox/sandbox.h"

namespace kxsandbox::t2submit {
namespace {

struct Filed {
  std::mutex mutex;
  std::set<std::string> returns;
  unsigned next = 1;
};

}  // namespace

void InstallT2SubmitAnswers(Sandbox& sandbox) {
  auto filed = std::make_shared<Filed>();
  sandbox.SetDefault(kPath, AnswerFunction([filed](const RecordedRequest& request) {
    const std::string businessNumber = request.Header("X-Business-Number");
    // Only the "Basic " prefix is tested; the credentials themselves are not decoded or compared.
    if (request.Header("Authorization").rfind("Basic ", 0) != 0 || businessNumber.empty()) {
      return Answer::Text("The transmitter number, password or business number is missing.\n", 401, "text/plain");
    }
    if (request.body.empty()) return Answer::Text("The return is empty.\n", 422, "text/plain");
    // One lock covers both the duplicate test and the counter, so of two simultaneous equal
    // submissions exactly one is accepted.
    std::lock_guard<std::mutex> lock(filed->mutex);
    // The insert is test and registration in one step. Requests refused earlier never reach it, so
    // they can be sent again and use up no number.
    if (!filed->returns.insert(businessNumber + " " + request.Header("X-Tax-Year-End")).second) {
      return Answer::Text("A return for this tax year was filed already.\n", 409, "text/plain");
    }
    char number[16];
    std::snprintf(number, sizeof number, "T2SB%04u", filed->next++ % 10000u);
    return Answer::Text(std::string(number) + "\n", 200, "text/plain");
  }));
}

}  // namespace kxsandbox::t2submit

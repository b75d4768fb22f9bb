// The failure report of an answer that cannot be read, for answers of 1 and 60 MB (the size an
// office met): the time to report it and, as the counter log_bytes, what the log receives. The log
// shows a bounded head of the answer, so log_bytes stays the same whatever the answer's size.
// Whole-process memory: /usr/bin/time -v build/bench/kxunreadable_answer_bench.
#include <benchmark/benchmark.h>

#include <string>

#include "host/progress.h"
#include "platform/errors.h"
#include "transport/soap_exchange.h"

namespace {

void BM_UnreadableAnswerReport(benchmark::State& state) {
  const std::string answer(static_cast<std::size_t>(state.range(0)) * 1024 * 1024, 'x');
  kx::FailureOptions options;
  options.style = kx::FailureStyle::ReturnFiling;
  std::size_t logBytes = 0;
  for (auto _ : state) {
    CBatchProgressDlg window;
    try {
      throw kx::platform::ComError(kx::platform::E_POINTER_HR, "null node");
    } catch (...) {
      kx::HandleStandardFailure(&window, options, answer, false);
    }
    logBytes = window.LogText().size();
    benchmark::DoNotOptimize(logBytes);
  }
  state.counters["log_bytes"] = static_cast<double>(logBytes);
}
BENCHMARK(BM_UnreadableAnswerReport)->Arg(1)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace

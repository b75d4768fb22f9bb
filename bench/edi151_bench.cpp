// A 151 acknowledgement interchange processed the way the batch's end step processes it: the file in
// E_IN classified, read, checked for a partial set, then in one host unit archived, every return
// recorded on its client and the document marked applied. Each iteration gets a fresh data folder;
// only the processing is timed (the unit's digest pass and its one commit included).
//
// Arguments: the number of returns; whether their clients are in the data folder (1,000 clients,
// every fourth return rejected with an error; without them the reading, archiving and record walk
// are measured alone); the return family: 1, the individual channel whose sets carry their own
// reference, or 3, the corporate channel whose sets name only the set of the archived 813 that
// carried the return (that 813, of as many sets, is archived before the processing).
//
// Besides the time, the counters show what the processing costs in memory: `peak_rss_growth_KiB` is
// the largest rise of the process's peak resident size during one processing (the peak is reset just
// before it, through /proc/self/clear_refs), `sqlite_peak_growth_KiB` the part of it held by SQLite
// (the host database's page caches), `heap_retained_KiB` what the allocator still holds for the
// program after the processing. Readers stream the interchange, so none of them should follow the
// number of returns while the file grows tenfold.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "edi151_fixture.h"

namespace {

using namespace kxbench;

void BM_Process151(benchmark::State& state) {
  const int returns = static_cast<int>(state.range(0));
  const std::string clients = ClientsFixture(state.range(1) != 0);
  const std::string scratch = MakeTempFolder();
  const std::string file = scratch + "interchange.151";
  const std::string sent = scratch + "sent.813";
  const std::string warmUp = scratch + "warmup.151";
  const int family = static_cast<int>(state.range(2));
  Write151(file, returns, family);
  Write151(warmUp, 20, 1);
  if (family == 3) Write813(sent, returns);
  const auto fileBytes = static_cast<int64_t>(std::filesystem::file_size(file));

  long maxGrowth = 0;
  long maxRetained = 0;
  long maxSqlite = 0;
  for (auto _ : state) {
    state.PauseTiming();
    StartedFolder folder;
    std::string error;
    int err = 0;
    if (!folder.Start(clients, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    // The first processing in a process sets up what every later one reuses (SQLite statements
    // and caches, the string table); it is not what an interchange costs.
    if (!folder.ProcessCopy(warmUp, &err)) {
      state.SkipWithError(("warm-up failed, error " + std::to_string(err)).c_str());
      break;
    }
    if (family == 3 && !folder.Archive(sent, &err)) {
      state.SkipWithError(("the 813 was not archived, error " + std::to_string(err)).c_str());
      break;
    }
    malloc_trim(0);
    const size_t heapBefore = mallinfo2().uordblks;
    const sqlite3_int64 sqliteBefore = sqlite3_memory_used();
    sqlite3_memory_highwater(1);
    if (!ResetPeak()) {
      state.SkipWithError("the peak resident size cannot be reset");
      break;
    }
    const long rssBefore = StatusKiB("VmRSS");
    state.ResumeTiming();

    const bool ok = folder.ProcessCopy(file, &err);

    state.PauseTiming();
    const long peak = StatusKiB("VmHWM");
    const size_t heapAfter = mallinfo2().uordblks;
    const sqlite3_int64 sqliteHighwater = sqlite3_memory_highwater(1);
    if (!ok) {
      state.SkipWithError(("processing failed, error " + std::to_string(err)).c_str());
      break;
    }
    maxGrowth = std::max(maxGrowth, peak - rssBefore);
    maxSqlite = std::max(maxSqlite, static_cast<long>((sqliteHighwater - sqliteBefore) / 1024));
    maxRetained = std::max(maxRetained, static_cast<long>(heapAfter > heapBefore ? (heapAfter - heapBefore) / 1024 : 0));
    state.ResumeTiming();
  }
  std::filesystem::remove_all(scratch);
  state.SetItemsProcessed(state.iterations() * returns);
  state.SetBytesProcessed(state.iterations() * fileBytes);
  state.counters["file_KiB"] = static_cast<double>(fileBytes / 1024);
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(maxGrowth);
  state.counters["heap_retained_KiB"] = static_cast<double>(maxRetained);
  state.counters["sqlite_peak_growth_KiB"] = static_cast<double>(maxSqlite);
}

BENCHMARK(BM_Process151)
    ->ArgNames({"returns", "clients", "family"})
    ->Args({1000, 1, 1})
    ->Args({10000, 1, 1})
    ->Args({1000, 0, 1})
    ->Args({10000, 0, 1})
    ->Args({1000, 0, 3})
    ->Args({10000, 0, 3})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

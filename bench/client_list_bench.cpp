// The desk's client list: one page (50 clients) of a folder of 5,000 and of 50,000 clients, as the
// pages ask for it: the first page by name, a page deep in the list, a search by the SIN's last
// digits, a search by name, the rejected filter, and the list ordered by last activity and by status. Each query
// reads the client rows once for the page and once for the filters' counts; the page's own columns
// (confirmation, last error, last activity) are read for its 50 rows only. The folder is made once per
// size; only the query is timed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>

#include "client_list.h"
#include "client_list_fixture.h"

namespace {

// One folder per size, kept open across the cases of that size (the host holds one folder at a time).
void UseFolder(int clients, benchmark::State& state) {
  static int open = 0;
  static std::string root;
  if (open == clients) return;
  if (root.empty()) {
    char pattern[] = "/tmp/kxlist-bench-XXXXXX";
    if (!mkdtemp(pattern)) return state.SkipWithError("no temporary folder");
    root = std::string(pattern) + "/";
  }
  kxhost::CloseDataFolder();
  const std::string folder = root + std::to_string(clients) + "/";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  std::string error;
  if (!kxbench::MakeClientListFolder(folder, clients, &error)) return state.SkipWithError(error.c_str());
  open = clients;
}

void BM_ClientListPage(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  UseFolder(clients, state);
  kxhost::ClientListQuery query;
  switch (state.range(1)) {
    case 0: break;
    case 1: query.page = clients / 50 / 2; break;
    case 2: query.search = "4286"; break;
    case 3: query.search = "tremblay"; break;
    case 4: query.status = "rejected"; break;
    case 5: query.sort = "activity"; break;
    case 6: query.sort = "status"; break;
  }
  static const char* const kCases[] = {"first page by name", "a middle page", "SIN digits", "name search",
                                       "rejected filter", "by last activity", "by status"};
  state.SetLabel(kCases[state.range(1)]);
  kxhost::ClientListPage page;
  std::string error;
  for (auto _ : state) {
    if (!kxhost::QueryClientList(query, &page, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(page.rows.data());
  }
  state.counters["rows"] = static_cast<double>(page.rows.size());
  state.counters["matching"] = static_cast<double>(page.matching);
}
BENCHMARK(BM_ClientListPage)
    ->ArgsProduct({{5000, 50000}, {0, 1, 2, 3, 4, 5, 6}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

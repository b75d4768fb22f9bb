// The conversion of an authority's UTF-8 text into Windows-1252 against iconv(3) doing the same
// conversion in the same process, on 10 MB of text. Both must give the same bytes; the benchmark
// refuses to run otherwise.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <string>

#include "documents/code_tables.h"

namespace {

constexpr std::size_t kTextBytes = 10'000'000;

std::string Repeated(const std::string& piece) {
  std::string out;
  out.reserve(kTextBytes + piece.size());
  while (out.size() < kTextBytes) out += piece;
  return out;
}

// Arg 0: prose as an authority writes it, the goal's text. Arg 1: nothing but accented letters and
// typographic characters, the conversion's slowest realistic case.
const std::string& Text(int64_t kind) {
  static const std::string prose = Repeated(
      "L\u2019avis de cotisation a \u00e9t\u00e9 envoy\u00e9 ; le remboursement de 1 234,56 \u20ac "
      "sera d\u00e9pos\u00e9 apr\u00e8s la v\u00e9rification \u00ab rapide \u00bb de la d\u00e9claration. "
      "Please check line 42 of Schedule 1 before you send the return again.\n");
  static const std::string dense = Repeated("\u00e9\u00e8\u00e0\u00e7\u00f4\u00c9\u2019\u20ac\u00ab\u00bb");
  return kind == 0 ? prose : dense;
}

// iconv into a buffer as large as the text (every character gives one byte), then the string cut to
// what was written: the same shape of work as the module's conversion.
std::string Iconv(iconv_t cd, const std::string& text) {
  std::string out(text.size(), '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<std::size_t>(-1)) return {};
  out.resize(out.size() - outLeft);
  return out;
}

void BM_Utf8ToWindows1252(benchmark::State& state) {
  const std::string& text = Text(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(kx::Utf8ToWindows1252(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Iconv(benchmark::State& state) {
  const std::string& text = Text(state.range(0));
  iconv_t cd = iconv_open("WINDOWS-1252", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv has no UTF-8 to WINDOWS-1252 conversion");
    return;
  }
  if (Iconv(cd, text) != kx::Utf8ToWindows1252(text)) {
    iconv_close(cd);
    state.SkipWithError("iconv and the module disagree on the text");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Iconv(cd, text));
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_Utf8ToWindows1252)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

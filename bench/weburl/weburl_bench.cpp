#include <benchmark/benchmark.h>

#include <string>

#include "weburl/pattern.h"
#include "weburl/url.h"

namespace {

constexpr char kPanelAddress[] = "https://app.pelmo.ir/app/crypto-wallet?standalone=1&sv=1.0.0.15";

void BM_ParsePanelAddress(benchmark::State& state) {
  for (auto _ : state) {
    auto url = weburl::Url::parse(kPanelAddress);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParsePanelAddress);

// Segments, dot segments, characters to encode and a query, so that every
// path of the parser is exercised at length.
std::string long_address(std::size_t bytes) {
  std::string s = "https://app.pelmo.ir/";
  const std::string unit = "segment/./x%2e/../caf\xC3\xA9 /";
  while (s.size() + unit.size() < bytes) s += unit;
  s += "?q=";
  while (s.size() < bytes) s += 'v';
  return s;
}

// The parse loop of the length benchmarks: bytes per second, and N for the
// complexity fit.
void parse_repeatedly(benchmark::State& state, const std::string& input) {
  for (auto _ : state) {
    auto url = weburl::Url::parse(input);
    benchmark::DoNotOptimize(url);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
  state.SetComplexityN(state.range(0));
}

void BM_ParseLongAddress(benchmark::State& state) {
  const std::string input = long_address(static_cast<std::size_t>(state.range(0)));
  parse_repeatedly(state, input);
}
BENCHMARK(BM_ParseLongAddress)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

// A host of many short international labels: the IDNA step must stay
// linear in the number of labels too.
void BM_ParseLongInternationalHost(benchmark::State& state) {
  std::string input = "https://";
  while (input.size() < static_cast<std::size_t>(state.range(0))) input += "caf\xC3\xA9.";
  input += "pelmo.ir/";
  parse_repeatedly(state, input);
}
BENCHMARK(BM_ParseLongInternationalHost)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_OriginPatternMatches(benchmark::State& state) {
  const auto pattern = weburl::OriginPattern::parse("https://*.pelmo.ir");
  const auto url = weburl::Url::parse(kPanelAddress);
  if (!pattern || !url) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(pattern->matches(*url));
}
BENCHMARK(BM_OriginPatternMatches);

void BM_LabelGlobMatches(benchmark::State& state) {
  const auto glob = weburl::LabelGlob::compile("pelmo-battle-*");
  if (!glob) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(glob->matches("main"));
}
BENCHMARK(BM_LabelGlobMatches);

}  // namespace

BENCHMARK_MAIN();

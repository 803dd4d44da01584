// Figures for the shell's pure logic: building the main window's page script,
// and decoding one update chunk of the size the page sends.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "base/panel_address.h"
#include "commands/update_rules.h"
#include "page/page_script.h"

namespace {

void BM_PageScriptMainWindow(benchmark::State& state) {
  const std::string& start = pelmo::builtin_panel_url();
  for (auto _ : state) {
    std::string script = pelmo::page_script_text(start, "fa");
    benchmark::DoNotOptimize(script.data());
  }
}
BENCHMARK(BM_PageScriptMainWindow)->Unit(benchmark::kMicrosecond);

// A start address full of text that needs escaping or ICU lookups.
void BM_PageScriptNonAsciiAddress(benchmark::State& state) {
  std::string start = pelmo::builtin_panel_url() + "&q=";
  for (int i = 0; i < 64; ++i) start += "\u0644\u0650\u200C\"\\";
  for (auto _ : state) {
    std::string script = pelmo::page_script_text(start, "fa");
    benchmark::DoNotOptimize(script.data());
  }
}
BENCHMARK(BM_PageScriptNonAsciiAddress)->Unit(benchmark::kMicrosecond);

std::string base64_of_random_bytes(std::size_t n, bool wrap) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(42);
  std::string out;
  out.reserve(n / 3 * 4 + n / 57 + 4);
  std::size_t symbols = 0;
  for (std::size_t i = 0; i + 3 <= n; i += 3) {
    const std::uint32_t v = rng() & 0xFFFFFF;
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
    symbols += 4;
    if (wrap && symbols % 76 == 0) out.push_back('\n');
  }
  return out;
}

// One 1 MiB chunk of installer bytes as the page hands it over.
void BM_Base64Chunk1MiB(benchmark::State& state) {
  const std::string data = base64_of_random_bytes(1 << 20, state.range(0) != 0);
  for (auto _ : state) {
    auto bytes = pelmo::decode_base64_chunk(data);
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
  state.SetLabel(state.range(0) != 0 ? "wrapped at 76" : "one line");
}
BENCHMARK(BM_Base64Chunk1MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// The context build (time and heap allocations) and the per-call access
// check. The goals: at most 500 allocations for the whole build, at most
// 200 ns for a check of "main" on the start address. Figures only.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory_resource>
#include <new>
#include <vector>

#include "pelmo/config/app_context.h"
#include "pelmo/config/permissions.h"
#include "weburl/url.h"

namespace {

std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_bytes{0};

void* counted_alloc(std::size_t size, std::size_t align = 0) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(size, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = align > alignof(std::max_align_t)
                ? std::aligned_alloc(align, (size + align - 1) / align * align)
                : std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

template <typename F>
std::size_t allocations_of(F&& f) {
  const std::size_t before = g_allocations.load();
  f();
  return g_allocations.load() - before;
}

}  // namespace

void* operator new(std::size_t size) {
  return counted_alloc(size);
}
void* operator new[](std::size_t size) {
  return counted_alloc(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return counted_alloc(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return counted_alloc(size, static_cast<std::size_t>(align));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

namespace {

constexpr std::string_view kStartAddress =
    "https://app.pelmo.ir/app/crypto-wallet?standalone=1&sv=1.0.0.15";

void print_allocation_figures() {
  const std::size_t whole =
      allocations_of([] { benchmark::DoNotOptimize(pelmo::app_context({})); });
  const std::size_t authority =
      allocations_of([] { benchmark::DoNotOptimize(pelmo::build_command_authority()); });
  // The manifests alone, once in an arena as the authority builds them and
  // once with one allocation per text and list, to show what the arena saves.
  const std::size_t manifests_in_arena = allocations_of([] {
    std::pmr::monotonic_buffer_resource arena(256 * 1024);
    benchmark::DoNotOptimize(pelmo::build_permission_manifests(&arena));
  });
  const std::size_t manifests_on_heap =
      allocations_of([] { benchmark::DoNotOptimize(pelmo::build_permission_manifests()); });
  const std::size_t on_thread =
      allocations_of([] { benchmark::DoNotOptimize(pelmo::build_app_context_on_thread({})); });
  const std::size_t bytes_before = g_bytes.load();
  benchmark::DoNotOptimize(pelmo::app_context({}));
  const std::size_t bytes = g_bytes.load() - bytes_before;
  std::printf("context build allocations: %zu (goal: 500 or fewer), %zu bytes\n", whole, bytes);
  std::printf("  of which the command authority: %zu\n", authority);
  std::printf("  the rest of the context: %zu\n", whole - authority);
  std::printf("the eleven manifests alone, in an arena: %zu; one allocation per text: %zu\n",
              manifests_in_arena, manifests_on_heap);
  std::printf("built on the context thread, thread included: %zu\n", on_thread);
  std::fflush(stdout);
}

void BM_AppContext(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pelmo::app_context({}));
}
BENCHMARK(BM_AppContext)->Unit(benchmark::kMicrosecond);

void BM_AppContextOnThread(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pelmo::build_app_context_on_thread({}));
}
BENCHMARK(BM_AppContextOnThread)->Unit(benchmark::kMicrosecond);

// One access check as the framework runs it per invoke; the caller's URL is
// parsed by the bridge before the check, so it is not part of the figure.
void access_check(benchmark::State& state, std::string_view page, std::string_view label,
                  std::string_view command) {
  static const trellis::AppContext context = pelmo::app_context({});
  const auto url = weburl::Url::parse(page);
  if (!url) {
    state.SkipWithError("the page address does not parse");
    return;
  }
  const trellis::CallerOrigin caller = trellis::CallerRemote{&*url};
  std::vector<const trellis::AccessRule*> matched;
  matched.reserve(4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        trellis::access_check_applies(context.command_authority, command, caller));
    trellis::match_access_rules(context.command_authority, command, label, label, caller, matched);
    benchmark::DoNotOptimize(matched.data());
  }
  state.counters["matched"] = static_cast<double>(matched.size());
}

BENCHMARK_CAPTURE(access_check, main_start_address_own, kStartAddress, "main",
                  "pelmo_signin_state");
BENCHMARK_CAPTURE(access_check, main_start_address_core, kStartAddress, "main",
                  "plugin:window|inner_size");
BENCHMARK_CAPTURE(access_check, game_window_refused, kStartAddress, "pelmo-game",
                  "pelmo_window_ctl");
BENCHMARK_CAPTURE(access_check, unknown_command_refused, kStartAddress, "main",
                  "plugin:app|app_hide");

// The parts of one check, to show where its time goes.
void BM_TableLookup(benchmark::State& state) {
  static const trellis::AppContext context = pelmo::app_context({});
  const std::string_view command = "plugin:window|inner_size";
  for (auto _ : state) {
    benchmark::DoNotOptimize(context.command_authority.allowed_commands.find(command));
  }
}
BENCHMARK(BM_TableLookup);

void BM_RemotePatternMatch(benchmark::State& state) {
  static const trellis::AppContext context = pelmo::app_context({});
  const auto& rules = context.command_authority.allowed_commands.begin()->second;
  const auto& pattern = std::get<trellis::RemoteOriginPattern>(rules[state.range(0)].origin);
  const auto url = weburl::Url::parse(kStartAddress);
  for (auto _ : state) benchmark::DoNotOptimize(pattern.compiled->matches(*url));
  state.SetLabel(pattern.source_text.c_str());
}
BENCHMARK(BM_RemotePatternMatch)->Arg(1)->Arg(2)->Arg(3);

void BM_WindowGlobMatch(benchmark::State& state) {
  static const trellis::AppContext context = pelmo::app_context({});
  const auto& rule = context.command_authority.allowed_commands.begin()->second[0];
  const auto& glob = *rule.window_patterns[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(glob.matches("pelmo-game"));
  state.SetLabel(glob.source_text());
}
BENCHMARK(BM_WindowGlobMatch)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

int main(int argc, char** argv) {
  print_allocation_figures();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Whole-process figures of the page commands on the real shell, inside the
// hermetic test platform (tests/e2e/platform/run-in-platform):
// - a 64 MiB installer handed over in 1 MiB base64 chunks through
//   pelmo_update_chunk, against the bare bridge carrying the same strings to
//   a command that ignores them, in the same run;
// - the tts_available round trip against a trivial command's round trip.
// It prints figures and never fails.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "../../tests/e2e/commands/commands_e2e.h"

namespace {

constexpr const char* kPage = R"(
  const MiB = 1 << 20;
  const bytes = new Uint8Array(MiB);
  for (let i = 0; i < MiB; i++) bytes[i] = (i * 2654435761) >>> 24;
  let binary = '';
  for (let i = 0; i < MiB; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  const chunk = btoa(binary);
  const chunks = 64;
  const invoke = T.core.invoke;
  async function raw() {
    const t0 = performance.now();
    for (let i = 0; i < chunks; i++) await invoke('plugin:app|version', {data: chunk});
    return performance.now() - t0;
  }
  async function updater() {
    await invoke('pelmo_update_begin', {filename: 'bench.deb', total: chunks * MiB});
    const t0 = performance.now();
    for (let i = 0; i < chunks; i++) await invoke('pelmo_update_chunk', {data: chunk});
    return performance.now() - t0;
  }
  async function roundTrips(cmd, n) {
    for (let i = 0; i < 20; i++) await invoke(cmd, {});
    const t0 = performance.now();
    for (let i = 0; i < n; i++) await invoke(cmd, {});
    return (performance.now() - t0) * 1000 / n;
  }
  const r = {raw: [], updater: []};
  for (let round = 0; round < 2; round++) {
    r.raw.push(await raw());
    r.updater.push(await updater());
  }
  r.ttsUs = await roundTrips('tts_available', 500);
  r.trivialUs = await roundTrips('plugin:app|version', 500);
  await report(r);
)";

}  // namespace

int main() {
  using namespace pelmo::e2e;
  if (std::getenv("PELMO_E2E_CONTROL") == nullptr) {
    std::cout << "commands_bench: run it inside tests/e2e/platform/run-in-platform\n";
    return 0;
  }
  try {
    auto standin = Standin::from_env();
    standin.reset();
    standin.page("/app/cmd-bench", test_page(kPage));
    const fs::path tmp = fresh_dir("bench-tmp");
    Shell shell({kAppOrigin + "/app/cmd-bench"},
                {{"PELMO_SHARED_SIGNIN", "0"}, {"TMPDIR", tmp.string()}});
    auto r = next_json_report(standin, std::chrono::seconds(240));
    if (r.contains("crash")) {
      std::cout << "commands_bench: " << r.dump() << "\n";
      return 0;
    }
    const double mib = 64;
    for (std::size_t i = 0; i < r["raw"].size(); ++i) {
      const double raw_ms = r["raw"][i].get<double>();
      const double upd_ms = r["updater"][i].get<double>();
      std::printf(
          "round %zu: bare bridge %.1f MiB/s, pelmo_update_chunk %.1f MiB/s, ratio %.2f "
          "(goal >= 0.80)\n",
          i + 1, mib * 1000 / raw_ms, mib * 1000 / upd_ms, raw_ms / upd_ms);
    }
    const double tts = r["ttsUs"].get<double>();
    const double trivial = r["trivialUs"].get<double>();
    std::printf("round trip: tts_available %.0f us, trivial command %.0f us, ratio %.2f\n", tts,
                trivial, tts / trivial);
    std::filesystem::remove_all(tmp);
  } catch (const std::exception& error) {
    std::cout << "commands_bench: " << error.what() << "\n";
  }
  return 0;
}

// Helpers of the page commands' end-to-end tests: the real shell as a child
// process, and test panel pages that run their steps through the page API and
// post the outcome to the stand-in.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace pelmo::e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline const std::string kShellPath = PELMO_SHELL_PATH;
inline const std::string kAppHost = "app.pelmo.ir";
inline const std::string kAppOrigin = "https://app.pelmo.ir";
inline const std::string kBuiltinPanelUrl =
    "https://app.pelmo.ir/app/crypto-wallet?standalone=1&sv=1.0.0.15";

// The shell, started with `args` and the caller's environment changed by
// `env` (an empty optional removes a variable). Stopped when dropped.
class Shell : public ChildProcess {
 public:
  Shell(const std::vector<std::string>& args, const EnvChanges& env)
      : ChildProcess(kShellPath, args, env) {}
  ~Shell() { stop(); }
};

// A test panel page: `body` runs as the inside of an async function, with
//   call(cmd, args)  -> {ok: value} or {err: text}, never throwing
//   report(value)    -> posts JSON.stringify(value) to /report
//   sleep(ms), waitFor(path) (polls GET path until it is served, gives its text)
// Anything thrown is reported as {crash: text}.
inline std::string test_page(const std::string& body) {
  return R"(<!doctype html><meta charset="utf-8"><title>t</title><script>
const T = window.__TRELLIS__;
async function call(cmd, args) {
  try { return {ok: await T.core.invoke(cmd, args === undefined ? {} : args)}; }
  catch (e) { return {err: typeof e === 'string' ? e : String(e)}; }
}
async function report(v) { await fetch('/report', {method: 'POST', body: JSON.stringify(v)}); }
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function waitFor(path) {
  for (;;) {
    try { const r = await fetch(path, {cache: 'no-store'}); if (r.ok) return await r.text(); } catch (e) {}
    await sleep(50);
  }
}
(async () => { try {
)" + body +
         R"(
} catch (e) { await report({crash: String(e && e.stack || e)}); } })();
</script>)";
}

// The next report as JSON; a failure message when none came in time.
inline nlohmann::json next_json_report(const Standin& standin, std::chrono::milliseconds timeout) {
  auto report = standin.next_report(timeout);
  if (!report) return nlohmann::json{{"crash", "no report in time"}};
  auto parsed = nlohmann::json::parse(report->body, nullptr, false);
  if (parsed.is_discarded()) return nlohmann::json{{"crash", "not JSON: " + report->body}};
  return parsed;
}

inline void write_script(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// A stand-in for a program on PATH that records each run as one JSON array of
// its arguments per line in `log`.
inline void recording_program(const fs::path& path, const fs::path& log) {
  write_script(path, "#!/usr/bin/python3\nimport json, sys\nwith open('" + log.string() +
                         "', 'a') as f:\n    f.write(json.dumps(sys.argv[1:]) + '\\n')\n");
}

inline std::vector<nlohmann::json> recorded_runs(const fs::path& log) {
  std::vector<nlohmann::json> runs;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) runs.push_back(nlohmann::json::parse(line));
  }
  return runs;
}

}  // namespace pelmo::e2e

// Helpers of the page commands' end-to-end tests: the real shell as a child
// process, and test panel pages that run their steps through the page API and
// post the outcome to the stand-in.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "standin_client.h"

extern char** environ;

namespace pelmo::e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline const std::string kShellPath = PELMO_SHELL_PATH;
inline const std::string kAppHost = "app.pelmo.ir";
inline const std::string kAppOrigin = "https://app.pelmo.ir";
inline const std::string kBuiltinPanelUrl =
    "https://app.pelmo.ir/app/crypto-wallet?standalone=1&sv=1.0.0.15";

// The shell, started with `args` and the caller's environment changed by
// `env` (an empty optional removes a variable). Killed when dropped.
class Shell {
 public:
  Shell(const std::vector<std::string>& args,
        const std::map<std::string, std::optional<std::string>>& env) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value) {
        merged[name] = *value;
      } else {
        merged.erase(name);
      }
    }
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : merged) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings{kShellPath};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const int rc =
        posix_spawn(&pid_, kShellPath.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + kShellPath);
    readers_.emplace_back([this, fd = out[0]] { drain(fd, out_); });
    readers_.emplace_back([this, fd = err[0]] { drain(fd, err_); });
  }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  ~Shell() {
    stop();
    for (auto& t : readers_) t.join();
  }

  pid_t pid() const { return pid_; }

  // The raw wait status once the shell has ended within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        exited_at_ = std::chrono::steady_clock::now();
        return status_;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }
  std::chrono::steady_clock::time_point exited_at() const { return exited_at_; }

  void stop() {
    if (status_) return;
    kill(pid_, SIGTERM);
    if (!wait_exit(5s)) {
      kill(pid_, SIGKILL);
      wait_exit(5s);
    }
  }

  bool wait_stderr(const std::string& needle, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return err_.find(needle) != std::string::npos; });
  }
  std::string err() {
    std::lock_guard lock(mutex_);
    return err_;
  }

 private:
  void drain(int fd, std::string& sink) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      sink.append(buffer, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
    close(fd);
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::chrono::steady_clock::time_point exited_at_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  std::vector<std::thread> readers_;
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

// A fresh folder under the platform's scratch folder.
inline fs::path scratch_dir(const std::string& name) {
  const char* base = std::getenv("PELMO_E2E_TMP");
  const fs::path dir = fs::path(base != nullptr ? base : "/tmp") / ("commands-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline void write_script(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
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

// What the C++ end-to-end tests of several areas share: programs run to their
// end, the processes below one, fresh directories, whole files, the shared
// sign-in record seen from outside through secret-tool (the way another
// program sees it), and the fixture of tests that start from no record.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "standin_client.h"

namespace pelmo::e2e {

// Runs argv to its end with `input` on its standard input.
inline ProcessResult run(const std::vector<std::string>& argv, const EnvChanges& env = {},
                         const std::string& input = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  ChildProcess child(argv[0], {argv.begin() + 1, argv.end()}, env, ChildProcess::Stdin::kPipe);
  if (!input.empty()) child.write_stdin(input);
  return child.finish(timeout);
}

// The processes below `root` (children, grandchildren, ...), read from /proc.
inline std::vector<pid_t> descendants_of(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // gone meanwhile
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    children.emplace(parent, static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> open = {root};
  while (!open.empty()) {
    const pid_t pid = open.back();
    open.pop_back();
    for (auto [it, end] = children.equal_range(pid); it != end; ++it) {
      found.push_back(it->second);
      open.push_back(it->second);
    }
  }
  return found;
}

// A fresh directory under the platform's scratch folder.
inline std::filesystem::path fresh_dir(const std::string& name) {
  const char* scratch = std::getenv("PELMO_E2E_TMP");
  const std::filesystem::path base = scratch != nullptr && *scratch != '\0'
                                         ? std::filesystem::path(scratch)
                                         : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(base);
  std::string pattern = (base / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The shared record's keyring item, through secret-tool: its generic schema
// differs from ours, as another shell's would.
inline void store_raw_secret(const std::string& secret) {
  const auto result = run({"secret-tool", "store", "--label=other shell", "service",
                           "ir.pelmo.desktop.signin", "username", "shared"},
                          {}, secret);
  ASSERT_EQ(result.exit_code, 0) << result.err;
}

inline std::optional<std::string> lookup_raw_secret() {
  const auto result =
      run({"secret-tool", "lookup", "service", "ir.pelmo.desktop.signin", "username", "shared"});
  if (result.exit_code != 0) return std::nullopt;
  return result.out;
}

inline void clear_raw_secret() {
  (void)run({"secret-tool", "clear", "service", "ir.pelmo.desktop.signin", "username", "shared"});
}

// Each test starts on a reset stand-in, with no shared record and a sign-in
// directory of its own, and leaves no record behind.
class SharedSigninTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_.reset();
    clear_raw_secret();
    dir_ = fresh_dir("signin-dir");
  }
  void TearDown() override { clear_raw_secret(); }

  Standin standin_ = Standin::from_env();
  std::filesystem::path dir_;
};

}  // namespace pelmo::e2e

// Helpers of the sign-in end-to-end tests: child processes run to their end,
// raw access to the shared keyring item through secret-tool (the way another
// program sees it), a bus without a Secret Service, and fresh directories.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"

namespace signin_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using pelmo::e2e::ChildProcess;
using pelmo::e2e::EnvChanges;
using pelmo::e2e::ProcessResult;

// Runs argv to its end with `input` on its standard input.
inline ProcessResult run(const std::vector<std::string>& argv, const EnvChanges& env = {},
                         const std::string& input = {}, std::chrono::milliseconds timeout = 60s) {
  ChildProcess child(argv[0], {argv.begin() + 1, argv.end()}, env, ChildProcess::Stdin::kPipe);
  if (!input.empty()) child.write_stdin(input);
  return child.finish(timeout);
}

// The shared item, seen from outside through secret-tool: its generic schema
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

// A fresh directory under the platform's scratch folder.
inline fs::path fresh_dir(const std::string& name) {
  const char* scratch = std::getenv("PELMO_E2E_TMP");
  fs::path base =
      scratch != nullptr && *scratch != '\0' ? fs::path(scratch) : fs::temp_directory_path();
  fs::create_directories(base);
  std::string pattern = (base / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// A bus address on which nothing listens.
inline std::string dead_bus_address() {
  return "unix:path=" + (fresh_dir("dead-bus") / "socket").string();
}

// A session bus of its own with no service at all: no activation files, so
// nothing can start a Secret Service on it.
class EmptyBus {
 public:
  EmptyBus() {
    const fs::path dir = fresh_dir("empty-bus");
    const fs::path config = dir / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << dir.string()
                          << "</listen><policy context=\"default\"><allow send_destination=\"*\" "
                             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                             "</policy></busconfig>\n";
    const auto result = run({"dbus-daemon", "--config-file=" + config.string(), "--fork",
                             "--print-address=1", "--print-pid=1"});
    std::istringstream lines(result.out);
    std::string pid;
    std::getline(lines, address_);
    std::getline(lines, pid);
    if (result.exit_code != 0 || address_.empty() || pid.empty()) {
      throw std::runtime_error("cannot start an empty bus: " + result.err);
    }
    pid_ = std::stoi(pid);
  }
  ~EmptyBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace signin_e2e

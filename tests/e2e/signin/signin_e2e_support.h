// Helpers of the sign-in end-to-end tests: the platform's shared helpers under
// short names, and a bus without a Secret Service.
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

#include "e2e_support.h"

namespace signin_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using pelmo::e2e::ChildProcess;
using pelmo::e2e::clear_raw_secret;
using pelmo::e2e::EnvChanges;
using pelmo::e2e::fresh_dir;
using pelmo::e2e::lookup_raw_secret;
using pelmo::e2e::ProcessResult;
using pelmo::e2e::read_text;
using pelmo::e2e::run;
using pelmo::e2e::SharedSigninTest;
using pelmo::e2e::store_raw_secret;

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

}  // namespace signin_e2e

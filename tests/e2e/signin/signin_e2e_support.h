// Helpers of the sign-in end-to-end tests: child processes with their output,
// raw access to the shared keyring item through secret-tool (the way another
// program sees it), a bus without a Secret Service, and fresh directories.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace signin_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct ProcessResult {
  int exit_code = -1;  // -1: killed by a signal or timed out
  std::string out;
  std::string err;
};

// Environment changes for a child: a value sets the variable, nullopt
// removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

inline std::vector<std::string> child_environment(const EnvChanges& changes) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// A running child with its standard input, output and error on pipes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const EnvChanges& env = {}) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto env_strings = child_environment(env);
    std::vector<char*> envp;
    for (const auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int spawned = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (spawned != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void write_stdin(const std::string& text) { (void)!::write(in_, text.data(), text.size()); }
  void close_stdin() {
    ::close(in_);
    in_ = -1;
  }

  // Reads standard output until it holds `line`, within `timeout`.
  bool wait_for_output(const std::string& line, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (result_.out.find(line) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left <= 0ms) return false;
      if (!pump(static_cast<int>(left.count()))) return false;
    }
    return true;
  }

  // Waits for the end of the child, killing it after `timeout`.
  ProcessResult finish(std::chrono::milliseconds timeout = 60s) {
    if (in_ >= 0) close_stdin();
    const auto end = Clock::now() + timeout;
    while (out_ >= 0 || err_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left <= 0ms) break;
      pump(static_cast<int>(left.count()));
    }
    int status = 0;
    if (out_ >= 0 || err_ >= 0) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result_;
  }

  pid_t pid() const { return pid_; }

 private:
  // One poll round over the open output pipes; false when none is open.
  bool pump(int timeout_ms) {
    pollfd fds[2];
    int n = 0;
    if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
    if (n == 0) return false;
    if (::poll(fds, n, timeout_ms) <= 0) return true;
    for (int i = 0; i < n; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      std::string& sink = fds[i].fd == out_ ? result_.out : result_.err;
      if (got > 0) {
        sink.append(buffer, static_cast<std::size_t>(got));
      } else {
        int& fd = fds[i].fd == out_ ? out_ : err_;
        ::close(fd);
        fd = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  ProcessResult result_;
};

inline ProcessResult run(const std::vector<std::string>& argv, const EnvChanges& env = {},
                         const std::string& input = {}, std::chrono::milliseconds timeout = 60s) {
  Child child(argv, env);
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

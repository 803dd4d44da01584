// A program run by a test as a real child process: its own arguments and
// environment, its output collected as it comes, its end awaited with a
// bound and forced when the bound passes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pelmo::e2e {

// Environment changes for a child: a value sets the variable, nullopt
// removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// This process's environment with `changes` applied, as "NAME=value" entries.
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

struct ProcessResult {
  int exit_code = -1;  // -1: killed by a signal or timed out
  std::string out;
  std::string err;
};

// A running child; `program` is looked up on PATH unless it holds a slash.
// Standard output and error are read by a thread of its own, so a child that
// writes much never blocks on a full pipe. Killed (SIGKILL) when dropped.
class ChildProcess {
 public:
  enum class Stdin { kInherit, kPipe };

  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const EnvChanges& env = {}, Stdin stdin_mode = Stdin::kInherit) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if ((stdin_mode == Stdin::kPipe && ::pipe2(in, O_CLOEXEC) != 0) ||
        ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], wake_[0], wake_[1]}) {
        if (fd >= 0) ::close(fd);
      }
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_mode == Stdin::kPipe) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto env_strings = child_environment(env);
    std::vector<char*> envp;
    for (const auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int spawned = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {in[0], out[1], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
    in_ = in[1];
    if (spawned != 0) {
      pid_ = -1;
      for (int fd : {in_, out[0], err[0], wake_[0], wake_[1]}) {
        if (fd >= 0) ::close(fd);
      }
      throw std::runtime_error("cannot start " + program);
    }
    reader_ = std::thread([this, o = out[0], e = err[0]] { read_output(o, e); });
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ~ChildProcess() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      reap(std::nullopt);
    }
    // A grandchild may still hold the pipes open; the reader stops anyway.
    (void)!::write(wake_[1], "x", 1);
    reader_.join();
    for (int fd : {in_, wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }

  pid_t pid() const { return pid_; }

  // Needs Stdin::kPipe.
  void write_stdin(const std::string& text) { (void)!::write(in_, text.data(), text.size()); }
  void close_stdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // Waits until standard output (error) holds `needle`, within `timeout`.
  bool wait_stdout(const std::string& needle, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return out_.find(needle) != std::string::npos; });
  }
  bool wait_stderr(const std::string& needle, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return err_.find(needle) != std::string::npos; });
  }

  // What the child has written so far.
  std::string out() {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::string err() {
    std::lock_guard lock(mutex_);
    return err_;
  }

  // The raw wait status once the child has ended within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) { return reap(timeout); }
  // When wait_exit first saw the end.
  std::chrono::steady_clock::time_point exited_at() const { return exited_at_; }

  // Asks the child to end (SIGTERM), forcing it (SIGKILL) after 5 s.
  void stop() {
    if (status_) return;
    ::kill(pid_, SIGTERM);
    if (!wait_exit(std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      wait_exit(std::chrono::seconds(5));
    }
  }

  // Closes standard input and waits until the child has closed its output;
  // after `timeout` it is killed. Gives its exit code and all it wrote.
  ProcessResult finish(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    close_stdin();
    bool closed = false;
    {
      std::unique_lock lock(mutex_);
      closed = changed_.wait_for(lock, timeout, [&] { return open_outputs_ == 0; });
    }
    if (!closed && !status_) ::kill(pid_, SIGKILL);
    const int status = *reap(std::nullopt);
    ProcessResult result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = out();
    result.err = err();
    return result;
  }

 private:
  // The wait status once the child has ended, polled until `timeout` passes
  // (without one, blocking until it ends).
  std::optional<int> reap(std::optional<std::chrono::milliseconds> timeout) {
    if (status_) return status_;
    if (!timeout) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = status;
      exited_at_ = std::chrono::steady_clock::now();
      return status_;
    }
    const auto deadline = std::chrono::steady_clock::now() + *timeout;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        exited_at_ = std::chrono::steady_clock::now();
        return status_;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void read_output(int out_fd, int err_fd) {
    int fds[2] = {out_fd, err_fd};
    for (;;) {
      pollfd polled[3];
      nfds_t n = 0;
      for (int fd : fds) {
        if (fd >= 0) polled[n++] = {fd, POLLIN, 0};
      }
      if (n == 0) break;
      polled[n++] = {wake_[0], POLLIN, 0};
      if (::poll(polled, n, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if ((polled[n - 1].revents & POLLIN) != 0) break;
      for (nfds_t k = 0; k + 1 < n; ++k) {
        if ((polled[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const bool is_out = polled[k].fd == fds[0];
        char buffer[4096];
        const ssize_t got = ::read(polled[k].fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        std::lock_guard lock(mutex_);
        if (got > 0) {
          (is_out ? out_ : err_).append(buffer, static_cast<std::size_t>(got));
        } else {
          int& fd = is_out ? fds[0] : fds[1];
          ::close(fd);
          fd = -1;
          --open_outputs_;
        }
        changed_.notify_all();
      }
    }
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int wake_[2] = {-1, -1};
  std::optional<int> status_;
  std::chrono::steady_clock::time_point exited_at_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  int open_outputs_ = 2;
  std::thread reader_;
};

}  // namespace pelmo::e2e

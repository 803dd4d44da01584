#include "commands/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/background_thread.h"
#include "trellis/fatal.h"
#include "trellis/thread.h"

extern char** environ;

namespace pelmo {
namespace {

class SpawnSetup {
 public:
  explicit SpawnSetup(ChildOutput output) {
    ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    if (ok_ && output == ChildOutput::kDevNull) {
      ok_ = posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) ==
                0 &&
            posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO) == 0;
    }
  }
  ~SpawnSetup() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return ok_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

std::expected<pid_t, std::string> start(const std::vector<std::string>& argv, ChildOutput output) {
  if (argv.empty()) return std::unexpected(trellis::system_error_text(EINVAL));
  SpawnSetup setup(output);
  if (!setup.ok()) return std::unexpected(trellis::system_error_text(ENOMEM));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp reports a failed exec as its own result, so a missing or
  // unrunnable program is an error here, not a child that dies at once.
  const int error = ::posix_spawnp(&pid, args[0], setup.actions(), nullptr, args.data(), environ);
  if (error != 0) return std::unexpected(trellis::system_error_text(error));
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv,
                                                ChildOutput output) {
  auto pid = start(argv, output);
  if (!pid) return std::unexpected(pid.error());
  // Without a reaper the child stays a zombie until the shell ends; it runs
  // all the same, so the start still counts.
  (void)trellis::start_detached_thread(kBackgroundThreadStackBytes,
                                       [child = *pid] { wait_for(child); });
  return {};
}

std::expected<int, std::string> run_and_wait(const std::vector<std::string>& argv,
                                             ChildOutput output) {
  auto pid = start(argv, output);
  if (!pid) return std::unexpected(pid.error());
  return wait_for(*pid);
}

}  // namespace pelmo

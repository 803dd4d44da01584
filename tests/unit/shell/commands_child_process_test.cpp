// Child processes of the commands: real programs, real exits.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "commands/child_process.h"
#include "trellis/fatal.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;

// Sets one environment variable while it lives, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Programs without a "/" are looked up on PATH, so each test names the PATH
// it means instead of taking the caller's (which may hold directories this
// user cannot search, as `su` and `sudo -E` leave it).
class CommandsChildProcess : public ::testing::Test {
 protected:
  static constexpr const char* kSystemPath = "/usr/bin:/bin";
  ScopedEnv path_{"PATH", kSystemPath};
};

// A fresh directory holding `locked` (mode 0: nobody but a privileged
// process may search it) and `plain`, an empty one; removed when dropped.
class SearchDirs {
 public:
  SearchDirs() {
    std::string pattern = (fs::temp_directory_path() / "commands-path-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    fs::create_directory(plain());
    fs::create_directory(locked());
    fs::permissions(locked(), fs::perms::none);
  }
  ~SearchDirs() {
    if (root_.empty()) return;
    std::error_code error;
    fs::permissions(locked(), fs::perms::owner_all, error);
    fs::remove_all(root_, error);
  }
  SearchDirs(const SearchDirs&) = delete;
  SearchDirs& operator=(const SearchDirs&) = delete;

  bool made() const { return !root_.empty(); }
  fs::path locked() const { return root_ / "locked"; }
  fs::path plain() const { return root_ / "plain"; }

 private:
  fs::path root_;
};

// Root searches a mode-0 directory all the same, through CAP_DAC_OVERRIDE
// and CAP_DAC_READ_SEARCH. Capabilities belong to one thread, so a thread
// that gives them up runs the search the way an ordinary user would, and the
// rest of the test program keeps them. The error says why when `dir` can
// still be searched on that thread, so the test can skip with a reason.
std::expected<std::expected<int, std::string>, std::string> run_unprivileged(
    const std::vector<std::string>& argv, const fs::path& dir) {
  std::expected<std::expected<int, std::string>, std::string> result = std::unexpected("not run");
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
      result = std::unexpected("capget failed: " + trellis::system_error_text(errno));
      return;
    }
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      data[cap / 32].effective &= ~(1u << (cap % 32));
    }
    if (::syscall(SYS_capset, &header, data) != 0) {
      result = std::unexpected("capset failed: " + trellis::system_error_text(errno));
      return;
    }
    struct stat st {};
    if (::stat((dir / "probe").c_str(), &st) == 0 || errno != EACCES) {
      result = std::unexpected("this thread can still search a mode-0 directory (euid " +
                               std::to_string(::geteuid()) + ")");
      return;
    }
    result = run_and_wait(argv, ChildOutput::kDevNull);
  }).join();
  return result;
}

TEST_F(CommandsChildProcess, RunAndWaitGivesTheStatus) {
  auto ok = run_and_wait({"true"}, ChildOutput::kDevNull);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(WIFEXITED(*ok) && WEXITSTATUS(*ok) == 0);
  auto failed = run_and_wait({"sh", "-c", "exit 3"}, ChildOutput::kInherit);
  ASSERT_TRUE(failed);
  EXPECT_EQ(WEXITSTATUS(*failed), 3);
}

TEST_F(CommandsChildProcess, AMissingProgramIsAStartFailure) {
  SearchDirs dirs;
  ASSERT_TRUE(dirs.made());
  // The search goes on past a directory it cannot enter or that is not
  // there; only when nothing was found does the answer tell what it met.
  struct Case {
    const char* name;
    std::string path;
    std::string program;
    std::string answer;
  };
  const std::string enoent = "start failed: " + trellis::system_error_text(ENOENT);
  const std::string eacces = "start failed: " + trellis::system_error_text(EACCES);
  const std::string locked = dirs.locked().string();
  const Case cases[] = {
      {"not on PATH", kSystemPath, "pelmo-no-such-program", enoent},
      {"PATH names a missing directory", (dirs.plain() / "gone").string() + ":" + kSystemPath,
       "pelmo-no-such-program", enoent},
      {"a name with a slash is not looked up", locked, "/nonexistent/prog", enoent},
      {"found past an unsearchable directory", locked + ":" + kSystemPath, "true", "status 0"},
      {"not found, an unsearchable directory met", locked + ":" + kSystemPath,
       "pelmo-no-such-program", eacces},
  };
  for (const auto& c : cases) {
    ScopedEnv path("PATH", c.path);
    auto run = run_unprivileged({c.program}, dirs.locked());
    if (!run) GTEST_SKIP() << "cannot search PATH as an ordinary user here: " << run.error();
    EXPECT_EQ(
        run->has_value() ? "status " + std::to_string(**run) : "start failed: " + run->error(),
        c.answer)
        << c.name;
  }
  EXPECT_EQ(spawn_detached({"/nonexistent/prog"}, ChildOutput::kDevNull).error(),
            trellis::system_error_text(ENOENT));
}

TEST_F(CommandsChildProcess, DevNullTakesTheOutput) {
  // With output to the null device nothing reaches this process's pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  auto run = run_and_wait({"sh", "-c", "echo out; echo err >&2"}, ChildOutput::kDevNull);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fds[1]);
  ASSERT_TRUE(run);
  char buffer[16];
  EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), 0);
  ::close(fds[0]);
}

TEST_F(CommandsChildProcess, ADetachedChildLeavesNoZombie) {
  const fs::path pid_file =
      fs::temp_directory_path() / ("commands-child-" + std::to_string(::getpid()));
  ASSERT_TRUE(spawn_detached({"sh", "-c", "echo $$ > \"$1\"", "sh", pid_file.string()},
                             ChildOutput::kDevNull));
  pid_t child = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (child == 0 && std::chrono::steady_clock::now() < deadline) {
    std::ifstream(pid_file) >> child;
    if (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(child, 0);
  // Once reaped the pid is gone; a zombie would stay until this process ends.
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() < deadline) {
    gone = ::kill(child, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fs::remove(pid_file);
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace pelmo

// Child processes of the commands: real programs, real exits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "commands/child_process.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;

TEST(CommandsChildProcess, RunAndWaitGivesTheStatus) {
  auto ok = run_and_wait({"true"}, ChildOutput::kDevNull);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(WIFEXITED(*ok) && WEXITSTATUS(*ok) == 0);
  auto failed = run_and_wait({"sh", "-c", "exit 3"}, ChildOutput::kInherit);
  ASSERT_TRUE(failed);
  EXPECT_EQ(WEXITSTATUS(*failed), 3);
}

TEST(CommandsChildProcess, AMissingProgramIsAStartFailure) {
  EXPECT_EQ(run_and_wait({"pelmo-no-such-program"}, ChildOutput::kDevNull).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(spawn_detached({"/nonexistent/prog"}, ChildOutput::kDevNull).error(),
            "No such file or directory (os error 2)");
}

TEST(CommandsChildProcess, DevNullTakesTheOutput) {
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

TEST(CommandsChildProcess, ADetachedChildLeavesNoZombie) {
  const fs::path pid_file =
      fs::temp_directory_path() / ("commands-child-" + std::to_string(::getpid()));
  ASSERT_TRUE(
      spawn_detached({"sh", "-c", "echo $$ > " + pid_file.string()}, ChildOutput::kDevNull));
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

// The device lock under real contention: forked processes, each with its own
// pid in the lock file, started together through a pipe that the parent
// closes. Shared counters live in an anonymous shared mapping made before the
// fork, so every contender's view is the same memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared_signin/device_lock.h"

namespace signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kContenders = 32;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "lock-stress-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Memory that forked children share with the parent.
template <typename T>
class Shared {
 public:
  Shared() {
    void* p = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) value_ = new (p) T();
  }
  ~Shared() {
    if (value_ != nullptr) {
      value_->~T();
      ::munmap(value_, sizeof(T));
    }
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  T* operator->() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  T* value_ = nullptr;
};

// Forks `count` children that each run `body(index)` once the parent lets
// them go all at the same moment, and returns their exit codes (-1 for a
// child that did not exit normally).
std::vector<int> run_together(int count, const std::function<int(int)>& body) {
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) return {};
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char byte;
      while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(body(i));
    }
    if (pid > 0) children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // every child's read returns now
  std::vector<int> codes;
  for (const pid_t pid : children) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return codes;
}

std::int64_t read_counter(const fs::path& path) {
  std::ifstream in(path);
  std::int64_t value = 0;
  in >> value;
  return value;
}

void write_counter(const fs::path& path, std::int64_t value) {
  std::ofstream(path, std::ios::trunc) << value << '\n';
}

void age_file(const fs::path& path, std::chrono::seconds age) {
  std::timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec -= age.count();
  const std::timespec times[2] = {now, now};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Every contender adds one to a counter file under the lock, round after
// round; an update lost to two holders at once shows in the total.
TEST(DeviceLockStress, SharedCounterLosesNoUpdate) {
  constexpr int kRounds = 50;
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path counter = dir.path() / "counter";
  write_counter(counter, 0);
  const auto codes = run_together(kContenders, [&](int) {
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
      // Far more than the shells' 3 s: the test is about exclusion, and 32
      // contenders polling every 40 ms are not served in any fair order.
      auto lock = acquire_device_lock(dir.path(), 60s);
      if (!lock) {
        ++failed;
        continue;
      }
      write_counter(counter, read_counter(counter) + 1);
    }
    return failed;
  });
  ASSERT_EQ(codes.size(), static_cast<std::size_t>(kContenders));
  for (const int code : codes) EXPECT_EQ(code, 0) << "a contender did not get the lock";
  EXPECT_EQ(read_counter(counter), kContenders * kRounds);
  EXPECT_FALSE(fs::exists(dir.path() / "device.lock"));
}

struct Trial {
  std::atomic<int> attempts_done{0};
  std::atomic<int> holding{0};
  std::atomic<int> most_holding{0};
  std::atomic<int> holds{0};
};

// All contenders start together on a lock left 60 s ago by a holder that
// died. Each tries once (time-out 0, so only the stale takeover can let it
// in); a contender that gets the lock keeps it until every contender has
// tried, so a second holder is always caught holding at the same time.
TEST(DeviceLockStress, StaleLockGetsOneHolder) {
  constexpr int kTrials = 300;
  Shared<Trial> trial;
  ASSERT_TRUE(trial);
  int two_holders = 0, no_holder = 0;
  for (int t = 0; t < kTrials; ++t) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path lock_file = dir.path() / "device.lock";
    std::ofstream(lock_file) << "1\n";
    age_file(lock_file, 60s);
    trial->attempts_done = 0;
    trial->holding = 0;
    trial->most_holding = 0;
    trial->holds = 0;
    const auto codes = run_together(kContenders, [&](int) {
      auto lock = acquire_device_lock(dir.path(), 0ms);
      ++trial->attempts_done;
      if (!lock) return lock.error().kind == LockError::Kind::kTimedOut ? 0 : 1;
      const int now_holding = ++trial->holding;
      int most = trial->most_holding.load();
      while (now_holding > most && !trial->most_holding.compare_exchange_weak(most, now_holding)) {
      }
      ++trial->holds;
      const auto give_up = std::chrono::steady_clock::now() + 10s;
      while (trial->attempts_done.load() < kContenders &&
             std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(100us);
      }
      --trial->holding;
      return 0;
    });
    ASSERT_EQ(codes.size(), static_cast<std::size_t>(kContenders));
    for (const int code : codes) ASSERT_EQ(code, 0) << "trial " << t << ": an i/o failure";
    if (trial->most_holding > 1) ++two_holders;
    if (trial->holds == 0) ++no_holder;
  }
  std::cout << "[ stress   ] " << kTrials << " trials of " << kContenders
            << " contenders on a stale lock: " << two_holders << " with two holders or more, "
            << no_holder << " with none\n";
  EXPECT_EQ(two_holders, 0);
  EXPECT_EQ(no_holder, 0);
}

// A holder killed with SIGKILL leaves its file behind; a contender that starts
// waiting at once gets the lock as soon as the file is older than 20 s.
TEST(DeviceLockStress, KilledHolderIsTakenOverAfterTwentySeconds) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  int held[2];
  ASSERT_EQ(::pipe2(held, O_CLOEXEC), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(held[0]);
    auto lock = acquire_device_lock(dir.path(), 3s);
    const char byte = lock ? 'y' : 'n';
    (void)!::write(held[1], &byte, 1);
    for (;;) ::pause();
  }
  ::close(held[1]);
  char byte = 0;
  const bool told = ::read(held[0], &byte, 1) == 1;
  ::close(held[0]);
  struct stat st {};
  const bool found = ::stat((dir.path() / "device.lock").c_str(), &st) == 0;
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ASSERT_TRUE(told && byte == 'y') << "the holder did not get the lock";
  ASSERT_TRUE(found);

  auto lock = acquire_device_lock(dir.path(), 30s);
  std::timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  ASSERT_TRUE(lock) << "the killed holder's lock was not taken over";
  const double age = static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
                     static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
  std::cout << "[ stress   ] taken over " << age << " s after the killed holder took the lock\n";
  EXPECT_GT(age, 20.0);
  EXPECT_LT(age, 22.0);  // one 40 ms poll after 20 s, with room for a loaded machine
  std::ifstream in(dir.path() / "device.lock");
  std::string pid;
  in >> pid;
  EXPECT_EQ(pid, std::to_string(::getpid()));
}

}  // namespace
}  // namespace signin

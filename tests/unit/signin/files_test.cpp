// The sign-in directory, the device lock and the sign-out marker, on real
// files in a fresh temporary directory per test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "../support/child_run.h"
#include "shared_signin/device_lock.h"
#include "shared_signin/marker.h"
#include "shared_signin/record.h"
#include "shared_signin/signin_dir.h"

namespace signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Both suites below use this one fixture through an alias, so a change to it touches the lock
// tests and the marker tests alike. GoogleTest builds a new object for each test, which gives
// every test its own root_.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six trailing X characters in place, so it needs a writable buffer.
    // Afterwards the same string holds the real name and can be stored in root_.
    std::string pattern = (fs::temp_directory_path() / "signin-unit-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown; the result is
    // ignored on purpose, since cleaning up is not under test.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_;
};

// Restores one environment variable when dropped.
class EnvGuard {
 public:
  // The value is copied because the pointer from getenv may go stale at the next setenv. An empty
  // optional means the variable was not set, which the destructor must tell apart from set but
  // empty. The name is kept as a pointer only, so it has to outlive the guard, as a string literal
  // does.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) old_ = value;
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  void set(const char* value) { ::setenv(name_, value, 1); }
  void unset() { ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  // The stream is closed on return, so the text has left its buffer before the caller hands the
  // path to the code under test.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Sets a file's modification time to the wall clock plus `offset`.
void set_mtime(const fs::path& path, std::chrono::nanoseconds offset) {
  std::timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto total =
      std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) + offset;
  // floor rounds down, so the remainder lies between 0 and 999,999,999 ns even for a negative
  // total, as utimensat requires. With the clock at 100.3 s and an offset of -21 s, the total is
  // 79.3 s, giving 79 s and 300,000,000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(total);
  // utimensat takes the access time first and the modification time second; both get the same
  // value here.
  const std::timespec times[2] = {{seconds.count(), static_cast<long>((total - seconds).count())},
                                  {seconds.count(), static_cast<long>((total - seconds).count())}};
  // A fatal assertion needs a function returning void, and it leaves only this helper: the calling
  // test goes on with the old time stamp.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

using test_support::run_in_child;

TEST(SigninDirName, HomeSuffixes) {
  // No home, an empty home and a home that is not UTF-8 all end in the same suffix, while each
  // usable home here gets its own.
  EXPECT_EQ(signin_dir_name(std::nullopt), "pelmo-signin-84222325");
  EXPECT_EQ(signin_dir_name(""), "pelmo-signin-84222325");
  EXPECT_EQ(signin_dir_name("/home/user"), "pelmo-signin-09ba673d");
  EXPECT_EQ(signin_dir_name("/root"), "pelmo-signin-d5b83f0a");
  EXPECT_EQ(signin_dir_name("/home/\xFF"), "pelmo-signin-84222325");  // not UTF-8
}

TEST(SigninDir, EnvironmentOrder) {
  // The guards come before any change, so the four variables are restored on leaving the test,
  // whichever expectation failed. Each step below then disables the source that won the step
  // before, which shows the next one in line.
  EnvGuard override_dir("PELMO_SIGNIN_DIR"), runtime("XDG_RUNTIME_DIR"), tmp("TMPDIR"),
      home("HOME");
  home.set("/root");
  // The override is taken exactly as given, with no home suffix added; the other two variables
  // only name a parent directory.
  override_dir.set("/some/where/exact");
  EXPECT_EQ(signin_dir(), fs::path("/some/where/exact"));

  // An empty override counts as not set, so the choice falls through to the runtime directory.
  override_dir.set("");
  runtime.set("/run/user/7");
  EXPECT_EQ(signin_dir(), fs::path("/run/user/7/pelmo-signin-d5b83f0a"));

  runtime.set("");
  tmp.set("/var/tmpx");
  EXPECT_EQ(signin_dir(), fs::path("/var/tmpx/pelmo-signin-d5b83f0a"));

  tmp.unset();
  home.unset();
  EXPECT_EQ(signin_dir(), fs::path("/tmp/pelmo-signin-84222325"));

  // An empty TMPDIR would put the directory relative to the working directory.
  tmp.set("");
  EXPECT_EQ(signin_dir(), fs::path("/tmp/pelmo-signin-84222325"));
}

std::timespec at(std::int64_t seconds, long nanoseconds) {
  return std::timespec{seconds, nanoseconds};
}

// A lock is stale only when its age is strictly above 20 s, counted to the nanosecond. With now at
// 1,000,000 s and 500 ns, a file from 999,980 s and 500 ns is exactly 20 s old and still valid; at
// 499 ns it is 1 ns older and stale. A time stamp ahead of now is not stale.
TEST(IsStaleLock, AgeTable) {
  const std::timespec now = at(1'000'000, 500);
  struct Case {
    const char* name;
    std::timespec modified;
    bool stale;
  } cases[] = {
      {"21 s old", at(1'000'000 - 21, 500), true},
      {"exactly 20 s old", at(1'000'000 - 20, 500), false},
      {"20 s and 1 ns old", at(1'000'000 - 20, 499), true},
      {"19 s old", at(1'000'000 - 19, 500), false},
      {"just made", now, false},
      {"in the future", at(1'000'000 + 100, 0), false},
      {"1 ns in the future", at(1'000'000, 501), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_stale_lock(c.modified, now), c.stale) << c.name;
}

using DeviceLockTest = TempDir;

TEST_F(DeviceLockTest, CreatesPrivateDirectoryAndPidFile) {
  // Neither level exists yet, so acquiring the lock has to create the parent as well.
  const fs::path dir = root_ / "a" / "b";
  auto lock = acquire_device_lock(dir, 3s);
  ASSERT_TRUE(lock) << lock.error().text;
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(lock->path(), dir / "device.lock");
  EXPECT_EQ(read_file(dir / "device.lock"), std::to_string(::getpid()) + "\n");
  // Masking with perms::all leaves only the nine permission bits in the comparison, which must
  // come to 0700.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(DeviceLockTest, ExistingDirectoryIsMadePrivateAtEveryAcquisition) {
  fs::create_directories(root_ / "d");
  // The directory is opened to everybody first, so the private mode seen at the end can only come
  // from the acquisition. It is read after the guard is gone, because the mode must outlast the
  // lock.
  fs::permissions(root_ / "d", fs::perms::all);
  {
    auto lock = acquire_device_lock(root_ / "d", 3s);
    ASSERT_TRUE(lock);
  }
  EXPECT_EQ(fs::status(root_ / "d").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(DeviceLockTest, GuardRemovesFileWhenDropped) {
  {
    auto lock = acquire_device_lock(root_, 3s);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(fs::exists(root_ / "device.lock"));
  }
  EXPECT_FALSE(fs::exists(root_ / "device.lock"));
}

TEST_F(DeviceLockTest, DoubleReleaseRemovesOnce) {
  auto lock = acquire_device_lock(root_, 3s);
  ASSERT_TRUE(lock);
  release_device_lock(*lock);
  EXPECT_FALSE(lock->held());
  EXPECT_FALSE(fs::exists(root_ / "device.lock"));
  // The next holder's file survives a second release of the first guard.
  auto next = acquire_device_lock(root_, 0s);
  ASSERT_TRUE(next);
  // Both files carry this process's pid, so their text could not tell the two holders apart. The
  // first guard must remember that it has already let go.
  release_device_lock(*lock);
  EXPECT_TRUE(fs::exists(root_ / "device.lock"));
}

TEST_F(DeviceLockTest, ReleaseLeavesAnotherHoldersFile) {
  auto lock = acquire_device_lock(root_, 3s);
  ASSERT_TRUE(lock);
  // A stale takeover by another process: the file is replaced by its own,
  // which may well get the same inode number. Real takeovers come 20 s
  // later; a short pause stands for that on coarse file time stamps.
  fs::remove(root_ / "device.lock");
  std::this_thread::sleep_for(50ms);
  write_file(root_ / "device.lock", "99999\n");
  // This guard still counts itself as the holder, so the release has to check that the file is the
  // one it made before removing it.
  release_device_lock(*lock);
  EXPECT_EQ(read_file(root_ / "device.lock"), "99999\n");
}

TEST_F(DeviceLockTest, HeldLockTimesOutWithinOnePoll) {
  auto first = acquire_device_lock(root_, 3s);
  ASSERT_TRUE(first);
  const auto start = Clock::now();
  // The second attempt comes from the same process, so the lock has to exclude by the file's
  // existence and not by whose pid is in it.
  auto second = acquire_device_lock(root_, 3s);
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, LockError::Kind::kTimedOut);
  EXPECT_GE(elapsed, 3s);
  EXPECT_LT(elapsed, 3s + 400ms);  // one 40 ms poll, with room for a loaded machine
  EXPECT_TRUE(fs::exists(root_ / "device.lock"));
}

TEST_F(DeviceLockTest, ZeroTimeOutStillTriesOnce) {
  // A deadline that has already passed must not be tested before the first attempt, or a free lock
  // could not be taken with a zero time-out.
  auto lock = acquire_device_lock(root_, 0s);
  EXPECT_TRUE(lock);
}

TEST_F(DeviceLockTest, StaleLockTakenOverAtOnce) {
  write_file(root_ / "device.lock", "1\n");
  set_mtime(root_ / "device.lock", -21s);
  const auto start = Clock::now();
  // The zero time-out leaves no room for waiting, so the takeover has to happen within the first
  // attempt.
  auto lock = acquire_device_lock(root_, 0s);
  ASSERT_TRUE(lock);
  EXPECT_LT(Clock::now() - start, 500ms);
  EXPECT_EQ(read_file(root_ / "device.lock"), std::to_string(::getpid()) + "\n");
}

// The file starts 19.8 s old and passes the 20 s limit about 200 ms later, so staleness must be
// judged anew while waiting. The lower bound of 150 ms allows for time spent before the clock
// starts, and the upper bound of 2 s shows that the takeover did not wait for the 3 s deadline.
TEST_F(DeviceLockTest, LockTurningStaleWhileWaitingIsTakenOver) {
  write_file(root_ / "device.lock", "1\n");
  // Not stale at the first attempt; stale some polls later.
  set_mtime(root_ / "device.lock", -20s + 200ms);
  const auto start = Clock::now();
  auto lock = acquire_device_lock(root_, 3s);
  const auto elapsed = Clock::now() - start;
  ASSERT_TRUE(lock);
  EXPECT_GE(elapsed, 150ms);
  EXPECT_LT(elapsed, 2s);
}

TEST_F(DeviceLockTest, FutureLockIsNeverStale) {
  write_file(root_ / "device.lock", "1\n");
  // The stamp is an hour ahead, so its age stays negative for the whole wait and the attempt ends
  // in a time-out.
  set_mtime(root_ / "device.lock", 3600s);
  auto lock = acquire_device_lock(root_, 200ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Kind::kTimedOut);
}

TEST_F(DeviceLockTest, DirectoryThatIsAFileIsIo) {
  write_file(root_ / "file", "x");
  const auto start = Clock::now();
  auto lock = acquire_device_lock(root_ / "file", 3s);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Kind::kIo);
  EXPECT_FALSE(lock.error().text.empty());
  // Retrying cannot cure this error, so it has to come back well before the 3 s time-out instead
  // of being polled like a held lock.
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(DeviceLockTest, SymlinkedDirectoryIsRefused) {
  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "link");
  auto lock = acquire_device_lock(root_ / "link", 3s);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Kind::kIo);
  EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "device.lock"));
}

TEST_F(DeviceLockTest, SymlinkAtLockNameIsNotFollowed) {
  fs::create_directories(root_ / "d");
  // The link dangles: an open that followed it while creating the lock would make the target,
  // which is what the last expectation looks for.
  fs::create_symlink(root_ / "target", root_ / "d" / "device.lock");
  auto lock = acquire_device_lock(root_ / "d", 100ms);
  EXPECT_FALSE(lock);
  EXPECT_FALSE(fs::exists(root_ / "target"));
}

// Running as root, a directory handed to another uid stands for one that
// another user made first in the shared temporary directory.
TEST_F(DeviceLockTest, ForeignOwnedDirectoryIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  const fs::path dir = root_ / "foreign";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::all);
  ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0);
  // Root could write here whatever the mode says, so the refusal must come from comparing the
  // owner, not from a failed system call.
  auto lock = acquire_device_lock(dir, 3s);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Kind::kIo);
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
  // Its mode is not ours to change.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::all);
}

// White space at the ends is dropped, then one optional sign and nothing but digits may remain;
// everything else reads as 0. A number outside 64 bits also gives 0 and is not clamped, while the
// minimum is accepted although its digits alone exceed the maximum. The ideographic space is split
// from the 7 because a hex escape would otherwise swallow that digit.
TEST(ParseSignedOutAt, Table) {
  struct Case {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"  42\n", 42},
      {"+5", 5},
      {"-5", -5},
      {"0", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"12a", 0},
      {"1 2", 0},
      {"+-5", 0},
      {"12345678901234567890", 0},
      {"9223372036854775807", 9223372036854775807},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", 0},
      {"\xE3\x80\x80"
       "7\n",
       7},  // an ideographic space is white space
      {"7\xFF", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_signed_out_at(c.text), c.value) << c.text;
}

// The first argument is the clock, the second the previous marker, and the result is the larger of
// the clock and the previous marker plus one. Clock 3 after marker 5 gives 6; clock 1000 after 999
// gives 1000. At the 64-bit maximum the value stays put, since adding one would overflow.
TEST(NextSignedOutAt, Table) {
  EXPECT_EQ(next_signed_out_at(3, 5), 6);
  EXPECT_EQ(next_signed_out_at(1000, 0), 1000);
  EXPECT_EQ(next_signed_out_at(1000, 999), 1000);
  EXPECT_EQ(next_signed_out_at(1000, 1000), 1001);
  EXPECT_EQ(next_signed_out_at(0, -5), 0);
  EXPECT_EQ(next_signed_out_at(5, std::numeric_limits<std::int64_t>::max()),
            std::numeric_limits<std::int64_t>::max());
}

using MarkerTest = TempDir;

TEST_F(MarkerTest, MissingDirectoryOrFileReadsZero) {
  EXPECT_EQ(read_signed_out_at(root_ / "none"), 0);
  EXPECT_EQ(read_signed_out_at(root_), 0);
}

TEST_F(MarkerTest, ReadsTrimmedValue) {
  write_file(root_ / "signed-out-at", " 42\n");
  EXPECT_EQ(read_signed_out_at(root_), 42);
}

TEST_F(MarkerTest, BumpWritesNowInMissingDirectory) {
  const fs::path dir = root_ / "x" / "y";
  // Reading the clock before and after the bump brackets the stored value without assuming how
  // long the call takes.
  const std::int64_t before = now_ms();
  bump_signed_out_at(dir);
  const std::int64_t value = read_signed_out_at(dir);
  EXPECT_GE(value, before);
  EXPECT_LE(value, now_ms());
  EXPECT_EQ(read_file(dir / "signed-out-at"), std::to_string(value) + "\n");
}

TEST_F(MarkerTest, BumpAheadOfClockRisesByOne) {
  // An hour ahead, the stored value beats the clock throughout the test, so both bumps must take
  // the path that adds one to it.
  const std::int64_t ahead = now_ms() + 3'600'000;
  write_file(root_ / "signed-out-at", std::to_string(ahead) + "\n");
  bump_signed_out_at(root_);
  EXPECT_EQ(read_signed_out_at(root_), ahead + 1);
  bump_signed_out_at(root_);
  EXPECT_EQ(read_signed_out_at(root_), ahead + 2);
}

TEST_F(MarkerTest, DamagedMarkerIsReplaced) {
  write_file(root_ / "signed-out-at", "12a\n");
  // The damaged text reads as 0, so the bump falls back to the clock, and the new value cannot lie
  // before this reading.
  const std::int64_t before = now_ms();
  bump_signed_out_at(root_);
  EXPECT_GE(read_signed_out_at(root_), before);
}

TEST_F(MarkerTest, SymlinkAtMarkerNameIsNeitherReadNorWritten) {
  write_file(root_ / "target", "77\n");
  fs::create_symlink(root_ / "target", root_ / "signed-out-at");
  EXPECT_EQ(read_signed_out_at(root_), 0);
  // Only the link's target is checked afterwards; what becomes of the link itself is left open.
  bump_signed_out_at(root_);
  EXPECT_EQ(read_file(root_ / "target"), "77\n");
}

TEST_F(MarkerTest, SymlinkedDirectoryIsNeitherReadNorWritten) {
  fs::create_directories(root_ / "elsewhere");
  write_file(root_ / "elsewhere" / "signed-out-at", "77\n");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "link");
  EXPECT_EQ(read_signed_out_at(root_ / "link"), 0);
  bump_signed_out_at(root_ / "link");
  EXPECT_EQ(read_file(root_ / "elsewhere" / "signed-out-at"), "77\n");
}

// The start-time session reads the marker on the GUI thread: a FIFO planted
// at its name must neither block the reader nor the writer.
TEST_F(MarkerTest, FifoIsNeitherReadNorWritten) {
  ASSERT_EQ(::mkfifo((root_ / "signed-out-at").c_str(), 0600), 0);
  // The call goes through run_in_child because a plain blocking open of a FIFO with no peer would
  // hang the whole test program. Comparing with an optional holding 0 also fails when no result
  // comes back.
  const auto read = run_in_child([&] { return read_signed_out_at(root_); });
  EXPECT_EQ(read, std::optional<std::int64_t>(0)) << "the reader blocked on the FIFO";
  const auto bumped = run_in_child([&] {
    bump_signed_out_at(root_);
    // The number carries no meaning: a returned value merely shows that the bump came to an end.
    return std::int64_t{1};
  });
  EXPECT_TRUE(bumped) << "the writer blocked on the FIFO";
  EXPECT_TRUE(fs::is_fifo(root_ / "signed-out-at"));
}

// The same attack made for real by another local user, in a sign-in
// directory of ours that others may write to. Needs real root to act as
// that user; skipped elsewhere (the test platform maps only root).
TEST_F(MarkerTest, FifoPlantedByAnotherUserBlocksNothing) {
  const fs::path dir = root_ / "open-to-all";
  fs::create_directories(dir);
  // mkdtemp creates the root with mode 0700, so the other user needs the execute bit to pass
  // through it to the open directory.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(dir, fs::perms::all);
  const auto planted = test_support::as_other_user(
      [&] { return test_support::outcome(::mkfifo((dir / "signed-out-at").c_str(), 0666)); });
  // This test has to come before the assertion, so that a platform without a second user skips
  // instead of failing.
  if (planted == test_support::kNoOtherUser) GTEST_SKIP() << "cannot act as another user here";
  ASSERT_EQ(planted, std::optional<std::int64_t>(0));
  const auto read = run_in_child([&] { return read_signed_out_at(dir); });
  EXPECT_EQ(read, std::optional<std::int64_t>(0)) << "the reader blocked on the FIFO";
}

// A marker is one 64-bit number and a newline; with room for blanks around
// it, a file of more than kMaxMarkerBytes is no marker and is not read whole.
TEST_F(MarkerTest, ReadsAtMostWhatAMarkerHolds) {
  struct Case {
    const char* name;
    std::string text;
    std::int64_t value;
  } cases[] = {
      {"the longest value", "-9223372036854775808\n", std::numeric_limits<std::int64_t>::min()},
      {"blank-padded to the limit", std::string(kMaxMarkerBytes - 3, ' ') + "42\n", 42},
      {"one byte over the limit", std::string(kMaxMarkerBytes - 2, ' ') + "42\n", 0},
      {"a mebibyte of blanks", "42" + std::string(1 << 20, ' ') + "\n", 0},
  };
  // Three bytes of "42" and newline after kMaxMarkerBytes - 3 blanks fill the limit exactly; one
  // more blank exceeds it. In both oversized rows the first kMaxMarkerBytes bytes alone would
  // parse as 42, so the expected 0 shows that excess length is noticed and not just cut off.
  for (const auto& c : cases) {
    write_file(root_ / "signed-out-at", c.text);
    EXPECT_EQ(read_signed_out_at(root_), c.value) << c.name;
  }
}

TEST_F(MarkerTest, ForeignOwnedDirectoryIsNeitherReadNorWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  const fs::path dir = root_ / "foreign";
  fs::create_directories(dir);
  write_file(dir / "signed-out-at", "77\n");
  // Only the directory changes hands; the marker in it keeps its owner. The refusal therefore has
  // to rest on who owns the directory.
  ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0);
  EXPECT_EQ(read_signed_out_at(dir), 0);
  bump_signed_out_at(dir);
  EXPECT_EQ(read_file(dir / "signed-out-at"), "77\n");
}

}  // namespace
}  // namespace signin

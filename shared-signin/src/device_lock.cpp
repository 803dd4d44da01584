#include "shared_signin/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "shared_signin/private_dir.h"

namespace signin {
namespace {

constexpr const char* kLockName = "device.lock";

std::timespec wall_now() {
  std::timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// Who may remove `device.lock`. The name alone does not say which file it
// stands for: between judging a file stale and removing it by name, another
// contender may have removed that file and made its own, which would then be
// removed in its place, and both would go on as holders. So the judgement and
// the removal, by a takeover and by a holder's release alike, happen under an
// advisory lock on the sign-in directory. Creating the file needs no such
// lock: O_EXCL never replaces a file. The kernel drops the lock with its
// holder, so a crash inside the few system calls it covers leaves nothing.
class RemovalLock {
 public:
  enum class Outcome { kTaken, kBusy, kUnsupported };

  explicit RemovalLock(int dir_fd) : dir_fd_(dir_fd) {}
  RemovalLock(const RemovalLock&) = delete;
  RemovalLock& operator=(const RemovalLock&) = delete;
  ~RemovalLock() {
    if (taken_) (void)::flock(dir_fd_, LOCK_UN);
  }

  // Never blocks: a process stopped while it holds the lock must not stop
  // every other shell with it.
  Outcome try_take() {
    for (;;) {
      if (::flock(dir_fd_, LOCK_EX | LOCK_NB) == 0) {
        taken_ = true;
        return Outcome::kTaken;
      }
      if (errno == EINTR) continue;
      // A file system without advisory locks: removals go unguarded, as
      // they did before there was this lock.
      return errno == EWOULDBLOCK ? Outcome::kBusy : Outcome::kUnsupported;
    }
  }

  // For the release, which has nothing else to do meanwhile: tries for a
  // while, since holders of the lock keep it for two system calls.
  Outcome take_within(std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const Outcome outcome = try_take();
      if (outcome != Outcome::kBusy || std::chrono::steady_clock::now() >= give_up) return outcome;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  int dir_fd_;
  bool taken_ = false;
};

// Removes `device.lock` when it is (still) stale, judged afresh under the
// removal lock. False when another contender holds that lock right now.
bool remove_if_stale(int dir_fd) {
  RemovalLock removal(dir_fd);
  if (removal.try_take() == RemovalLock::Outcome::kBusy) return false;
  struct stat st {};
  if (::fstatat(dir_fd, kLockName, &st, 0) == 0 && is_stale_lock(st.st_mtim, wall_now())) {
    (void)::unlinkat(dir_fd, kLockName, 0);
  }
  return true;
}

void write_pid(int fd) {
  const std::string line = std::to_string(::getpid()) + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nobody reads the content
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : dir_(std::move(other.dir_)),
      path_(std::move(other.path_)),
      held_(std::exchange(other.held_, false)),
      device_(other.device_),
      inode_(other.inode_),
      changed_(other.changed_) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release_device_lock(*this);
    dir_ = std::move(other.dir_);
    path_ = std::move(other.path_);
    held_ = std::exchange(other.held_, false);
    device_ = other.device_;
    inode_ = other.inode_;
    changed_ = other.changed_;
  }
  return *this;
}

DeviceLock::~DeviceLock() {
  release_device_lock(*this);
}

bool is_stale_lock(std::timespec modified, std::timespec now) {
  std::int64_t seconds = 0;
  if (__builtin_sub_overflow(static_cast<std::int64_t>(now.tv_sec),
                             static_cast<std::int64_t>(modified.tv_sec), &seconds)) {
    // Only a time stamp at the far ends of the range gets here.
    return modified.tv_sec < now.tv_sec;
  }
  std::int64_t nanoseconds = static_cast<std::int64_t>(now.tv_nsec) - modified.tv_nsec;
  if (nanoseconds < 0) {
    --seconds;
    nanoseconds += 1'000'000'000;
  }
  if (seconds < 0) return false;  // in the future: never stale by age
  return seconds > kStaleLockAge.count() || (seconds == kStaleLockAge.count() && nanoseconds > 0);
}

std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                         std::chrono::milliseconds timeout) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(LockError::io(ec.message()));
  auto dir_fd = open_private_dir(dir);
  if (!dir_fd) return std::unexpected(LockError::io(std::move(dir_fd.error())));
  // Also for a directory that existed before; a failure leaves it as it is.
  (void)::fchmod(dir_fd->get(), 0700);

  const std::filesystem::path lock_path = dir / kLockName;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // O_EXCL never follows a symbolic link at the name; O_NOFOLLOW says so.
    UniqueFd fd(::openat(dir_fd->get(), kLockName,
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) {
      write_pid(fd.get());
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) st = {};
      return DeviceLock(std::move(*dir_fd), lock_path, st.st_dev, st.st_ino, st.st_ctim);
    }
    const int error = errno;
    if (error != EEXIST) return std::unexpected(LockError::io(errno_text(error)));

    struct stat st {};
    if (::fstatat(dir_fd->get(), kLockName, &st, 0) == 0 && is_stale_lock(st.st_mtim, wall_now())) {
      // At once, unless another contender is removing it this very moment:
      // then its own file is there by the next poll.
      if (remove_if_stale(dir_fd->get())) continue;
    }
    if (std::chrono::steady_clock::now() - start >= timeout) {
      return std::unexpected(LockError::timed_out());
    }
    std::this_thread::sleep_for(kLockPoll);
  }
}

void release_device_lock(DeviceLock& lock) {
  if (!lock.held_) return;
  lock.held_ = false;
  const UniqueFd dir = std::move(lock.dir_);
  // Without the removal lock the file checked below could be taken over and
  // replaced before it is removed. Should the lock stay out of reach, the
  // file is left to go stale rather than risk removing another's.
  RemovalLock removal(dir.get());
  if (removal.take_within(std::chrono::seconds(1)) == RemovalLock::Outcome::kBusy) return;
  struct stat st {};
  if (::fstatat(dir.get(), kLockName, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (st.st_dev != lock.device_ || st.st_ino != lock.inode_ ||
      st.st_ctim.tv_sec != lock.changed_.tv_sec || st.st_ctim.tv_nsec != lock.changed_.tv_nsec) {
    return;
  }
  (void)::unlinkat(dir.get(), kLockName, 0);
}

}  // namespace signin

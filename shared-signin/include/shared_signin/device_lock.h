#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <expected>
#include <filesystem>
#include <string>

#include "shared_signin/private_dir.h"

namespace signin {

// The lock file older than this (strictly) was left by a holder that died.
inline constexpr std::chrono::seconds kStaleLockAge{20};
// The retry period while another holder has the lock.
inline constexpr std::chrono::milliseconds kLockPoll{40};

// Why `acquire_device_lock` failed: the time-out ran out (no text), or the
// directory or lock file could not be made (the operating system's text).
struct LockError {
  enum class Kind { kTimedOut, kIo };
  Kind kind;
  std::string text;

  static LockError timed_out() { return {Kind::kTimedOut, {}}; }
  static LockError io(std::string text) { return {Kind::kIo, std::move(text)}; }
};

// A held `device.lock`. It is released, once, when dropped or by
// `release_device_lock`; moving hands the hold over.
class DeviceLock {
 public:
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

  const std::filesystem::path& path() const { return path_; }
  bool held() const { return held_; }

 private:
  DeviceLock(UniqueFd dir, std::filesystem::path path, dev_t device, ino_t inode,
             std::timespec changed)
      : dir_(std::move(dir)),
        path_(std::move(path)),
        held_(true),
        device_(device),
        inode_(inode),
        changed_(changed) {}
  friend std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path&,
                                                                  std::chrono::milliseconds);
  friend void release_device_lock(DeviceLock& lock);

  // The sign-in directory as it was opened and checked: the release removes
  // the file from there, under the same removal lock as a takeover.
  UniqueFd dir_;
  std::filesystem::path path_;
  bool held_ = false;
  // Which file this holder created: a holder that outlived the stale limit
  // must not remove the file of the process that took the lock over. The
  // file system hands a freed inode number out again at once, so the change
  // time (set when the file was written) tells the two files apart.
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::timespec changed_{};
};

// Whether a lock file modified at `modified` is stale at wall-clock `now`:
// older than 20 s, and never when its time lies in the future.
bool is_stale_lock(std::timespec modified, std::timespec now);

// Creates `device.lock` in `dir` exclusively (making the directory, private
// to this user, when missing), taking over a stale one at once and polling
// every 40 ms until `timeout` on the monotonic clock. A stale file is judged
// and removed under a lock on the directory itself, so a takeover removes
// only the very file it judged stale, never one another contender has just
// made.
std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                         std::chrono::milliseconds timeout);

// Removes the lock file, once, and only while it is still the file this
// holder created.
void release_device_lock(DeviceLock& lock);

}  // namespace signin

// Runs a piece of a test in a forked child: to show that a call blocks
// without hanging the test, and to act as another local user where the
// machine allows it (real root outside a user namespace that maps only root).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>

namespace test_support {

// The uid and gid the "other user" runs as: nobody's on Debian.
inline constexpr uid_t kOtherUid = 65534;
inline constexpr gid_t kOtherGid = 65534;

// Runs `fn` in a child process and returns its result, or nothing when the
// child has not answered within `limit` (it is then killed) or died.
inline std::optional<std::int64_t> run_in_child(
    const std::function<std::int64_t()>& fn,
    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::int64_t value = fn();
    (void)!::write(fds[1], &value, sizeof value);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::optional<std::int64_t> result;
  pollfd ready{fds[0], POLLIN, 0};
  int polled = 0;
  while (pid > 0 && (polled = ::poll(&ready, 1, static_cast<int>(limit.count()))) < 0 &&
         errno == EINTR) {
  }
  if (polled == 1) {
    std::int64_t value = 0;
    if (::read(fds[0], &value, sizeof value) == sizeof value) result = value;
  }
  ::close(fds[0]);
  if (pid > 0) {
    if (!result) ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return result;
}

// What `as_other_user` gives when this process cannot become another user.
inline constexpr std::int64_t kNoOtherUser = -77;

// Runs `fn` in a child that has become kOtherUid (no supplementary groups),
// and returns its result; kNoOtherUser when the switch is not possible.
inline std::optional<std::int64_t> as_other_user(const std::function<std::int64_t()>& fn) {
  return run_in_child([&]() -> std::int64_t {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherGid) != 0 || ::setuid(kOtherUid) != 0) {
      return kNoOtherUser;
    }
    return fn();
  });
}

// An errno-style outcome of one system call made by the other user: 0 when
// it succeeded, else its errno.
inline std::int64_t outcome(int result) {
  return result >= 0 ? 0 : errno;
}

}  // namespace test_support

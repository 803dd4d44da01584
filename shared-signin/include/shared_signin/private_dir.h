#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace signin {

// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// Opens the sign-in directory for use by this user: a real directory, not a
// symbolic link, owned by the effective user. The directory may lie in the
// shared temporary directory, where another user could have made it first and
// would then see or steer our lock and marker. Fails with a display text.
std::expected<UniqueFd, std::string> open_private_dir(const std::filesystem::path& dir);

// The display text of an errno value.
std::string errno_text(int error);

}  // namespace signin

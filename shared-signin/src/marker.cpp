#include "shared_signin/marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <weburl/utf8.h>

#include <cerrno>
#include <limits>
#include <string>
#include <system_error>

#include "shared_signin/private_dir.h"
#include "shared_signin/record.h"
#include "signin_text.h"

namespace signin {
namespace {

constexpr const char* kMarkerName = "signed-out-at";

// A FIFO or a device at the marker's name would block the reader (on the GUI
// thread, at start) or feed it without end: only a regular file is read,
// opened without waiting for a writer.
std::int64_t read_marker_at(int dir_fd) {
  UniqueFd fd(::openat(dir_fd, kMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return 0;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  // One byte more than a marker may hold tells a longer file apart.
  char buffer[kMaxMarkerBytes + 1];
  std::size_t length = 0;
  while (length < sizeof buffer) {
    const ssize_t got = ::read(fd.get(), buffer + length, sizeof buffer - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 0;
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  if (length > kMaxMarkerBytes) return 0;
  return parse_signed_out_at(std::string_view(buffer, length));
}

}  // namespace

std::int64_t parse_signed_out_at(std::string_view text) {
  if (!weburl::is_valid_utf8(text)) return 0;
  text = trim_unicode_space(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulate towards the negative side so that the minimum fits too.
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_sub_overflow(value, c - '0', &value)) {
      return 0;
    }
  }
  if (negative) return value;
  if (value == std::numeric_limits<std::int64_t>::min()) return 0;
  return -value;
}

std::int64_t next_signed_out_at(std::int64_t now, std::int64_t old) {
  // At the top of the range the marker cannot rise further; it stays there.
  const std::int64_t above = old == std::numeric_limits<std::int64_t>::max() ? old : old + 1;
  return now > above ? now : above;
}

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  auto dir_fd = open_private_dir(dir);
  if (!dir_fd) return 0;
  return read_marker_at(dir_fd->get());
}

void bump_signed_out_at(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto dir_fd = open_private_dir(dir);
  if (!dir_fd) return;
  const std::int64_t stamp = next_signed_out_at(now_ms(), read_marker_at(dir_fd->get()));
  // As for the reader: a FIFO must not block the sign-out, which holds the
  // device lock meanwhile.
  UniqueFd fd(::openat(dir_fd->get(), kMarkerName,
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const std::string line = std::to_string(stamp) + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd.get(), rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace signin

#include "signin/signin_switch.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/env_reader.h"
#include "base/unicode_text.h"

namespace pelmo {

std::atomic<std::int64_t> last_seen_signed_out_at{0};

bool shared_signin_enabled() {
  const auto value = read_env_text(process_env_reader(), "PELMO_SHARED_SIGNIN");
  return !value || trim_unicode_white_space(*value) != "0";
}

void signin_log(std::string_view message) {
  std::string line = "[pelmo-signin] ";
  line.append(message);
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to log to; the line is dropped
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace pelmo

/*
 * Ends the process with a last line on stderr, and separately turns an operating system error
 * number into readable text.
 */
#include "trellis/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace trellis {

void fatal(std::string_view message, std::string_view detail) {
  std::string line;
  try {
    // The 3 covers the two characters of ": " and the newline, so the appends below stay within
    // the reserved capacity and only this call can throw.
    line.reserve(message.size() + detail.size() + 3);
    line.append(message);
    if (!detail.empty()) line.append(": ").append(detail);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
    // Out of memory: still say what failed, in two pieces.
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
  }
  // abort() need not flush stdio buffers, so the text is pushed out first.
  std::fflush(stderr);
  std::abort();
}

std::string system_error_text(int error) {
  // On Linux, error 2 gives "No such file or directory (os error 2)".
  return std::generic_category().message(error) + " (os error " + std::to_string(error) + ")";
}

}  // namespace trellis

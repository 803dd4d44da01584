// The one way the framework and the layers above it give up, and the one
// wording of a system error.
#pragma once

#include <string>
#include <string_view>

namespace trellis {

// Writes "message: detail" (or the message alone when `detail` is empty) on
// standard error in one write, so that it is not interleaved with another
// thread's line, and aborts. Only for what the process cannot run without.
[[noreturn]] void fatal(std::string_view message, std::string_view detail = {});

// The operating system's text for `error`, then its number:
// "Permission denied (os error 13)". Pages and logs see this form.
std::string system_error_text(int error);

}  // namespace trellis

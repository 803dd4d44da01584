// A thread nobody joins, for the shell's background loops.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace pelmo {

// The stack of such a thread, the same on every machine.
inline constexpr std::size_t kDetachedThreadStackBytes = 2 * 1024 * 1024;

// Starts `body` on a new unnamed, detached thread. An exception leaving the
// body ends the process: it would otherwise vanish with the thread. The
// error is the system's text.
std::expected<void, std::string> start_detached_thread(std::move_only_function<void()> body);

}  // namespace pelmo

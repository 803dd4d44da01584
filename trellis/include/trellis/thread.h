// Threads with a stack size of the caller's choosing: the default stack
// follows the machine's limits, and a body that needs a known depth (the
// context's build, the shell's loops) must not depend on them.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>

namespace trellis {

// Why a thread did not run: the step the system refused, and its error
// number (for system_error_text).
struct ThreadError {
  enum class Step { kCreate, kJoin };
  Step step;
  int code;
};

// Runs `body` on a new thread with `stack_bytes` of stack and waits for it
// to end. An exception leaving the body ends the process with a diagnostic:
// nothing on the thread could report it.
std::expected<void, ThreadError> run_joined_thread(std::size_t stack_bytes,
                                                   std::move_only_function<void()> body);

// Starts `body` on a new detached thread with `stack_bytes` of stack. An
// exception leaving the body ends the process, as above: it would otherwise
// vanish with the thread.
std::expected<void, ThreadError> start_detached_thread(std::size_t stack_bytes,
                                                       std::move_only_function<void()> body);

}  // namespace trellis

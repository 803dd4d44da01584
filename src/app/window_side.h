// The window side of the program: everything that needs GTK, WebKit or the
// framework, entered once start-up knows that the process is no one-shot run.
// This header names none of them, so start-up and the one-shot modes build
// and link without them.
#pragma once

#include <span>
#include <string>

namespace pelmo {

// Fixes the start address and the title from `args` (the whole command line,
// the program name at position 0), builds the application context, runs the
// event loop and never returns: the loop's end ends the process, and a failed
// build aborts it.
[[noreturn]] void run_window_side(std::span<const std::string> args);

}  // namespace pelmo

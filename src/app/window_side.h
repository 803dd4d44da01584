// The window side of the program: everything that needs GTK, WebKit or the
// framework, entered once start-up knows that the process is no one-shot run.
// It is built into the program's window library (main/window_library.h),
// which start-up loads at run time; this header names none of them.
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

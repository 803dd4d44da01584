// The window side as a private library of the program
// (libpelmo-crypto-wallet-window.so). Start-up opens it only once the
// one-shot scan has found no mode, so that a one-shot run maps none of GTK,
// WebKit, JavaScriptCore, ICU or the framework. The library exports this one
// function.
#pragma once

#include <span>
#include <string>

// pelmo::run_window_side (app/window_side.h) behind a name that dlsym finds.
extern "C" [[noreturn]] void pelmo_window_side_entry(std::span<const std::string> args);

namespace pelmo {

inline constexpr char kWindowSideEntry[] = "pelmo_window_side_entry";

// The exit code when the library cannot be loaded: the dynamic loader's own
// for a library it cannot find, as when the program linked the window side.
inline constexpr int kWindowSideMissingExit = 127;

// Loads the window library through the program's RUNPATH and runs its entry
// with `args`. A library that cannot be loaded, or lacks the entry, ends the
// process with a line on standard error and kWindowSideMissingExit.
[[noreturn]] void load_window_side(std::span<const std::string> args);

}  // namespace pelmo

// The entry of the window library; the rest of it is app/ and what lies below.
#include "main/window_library.h"

#include "app/window_side.h"

extern "C" void pelmo_window_side_entry(std::span<const std::string> args) {
  pelmo::run_window_side(args);
}

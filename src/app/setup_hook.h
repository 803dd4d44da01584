// The setup hook: turns the start-up record into the running shell, with
// its main window "main".
#pragma once

#include <expected>
#include <string>

#include "trellis/app.h"

namespace pelmo {

// What start-up hands to the setup hook.
struct StartParams {
  std::string title;      // by the user's locale
  std::string start_url;  // the built-in panel address or the accepted first argument
};

// Runs once on the GUI thread when the loop starts. An error (the main
// window could not be built) is fatal to the process.
std::expected<void, trellis::Error> setup_hook(trellis::AppHandle& app, StartParams params);

// For every event of the main window: a focus gain runs the sign-out check
// against the start address; everything else is ignored.
void main_window_focus_listener(const trellis::WebviewWindow& window, const std::string& start_url,
                                const trellis::WindowEvent& event);

}  // namespace pelmo

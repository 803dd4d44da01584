// The setup hook: turns the start-up record into the running shell, with
// its main window "main".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "trellis/app.h"

namespace pelmo {

// What start-up hands to the setup hook.
struct StartParams {
  std::string title;      // by the user's locale
  std::string start_url;  // the built-in panel address or the accepted first argument
};

// Runs once on the GUI thread when the loop starts. It builds the main
// window, hidden and with its web engine starting, hands the start-time
// session to the blocking pool and returns; the window opens on the GUI
// thread once the session has chosen its address. A window that cannot be
// built or opened is fatal to the process.
std::expected<void, trellis::Error> setup_hook(trellis::AppHandle& app, StartParams params);

// The host of a web start address (one the main window loads from the
// network), or none.
std::optional<std::string> web_start_host(std::string_view start_url);

// For every event of the main window: a focus gain runs the sign-out check
// against the start address; everything else is ignored.
void main_window_focus_listener(const trellis::WebviewWindow& window, const std::string& start_url,
                                const trellis::WindowEvent& event);

}  // namespace pelmo

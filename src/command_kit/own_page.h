// Whether a calling window shows the application's own page: the test that
// the page gates and the sign-in commands put before everything they do.
#pragma once

#include <string_view>

#include "trellis/window.h"

namespace pelmo {

// The main window's label and webview label; the permission model grants the
// shell's own commands by it.
inline constexpr std::string_view kMainWindowLabel = "main";

// The rule on its own: `url` parses with the scheme "https" and the host of
// the built-in panel address (the port is not compared), and `label` is
// exactly "main".
bool is_own_page_url(std::string_view url, std::string_view label);

// The rule on the window's current address, read afresh at every call, so a
// page that has navigated away fails at once. False when the webview is gone.
// From any thread.
bool is_own_page(const trellis::WebviewWindow& window);

}  // namespace pelmo

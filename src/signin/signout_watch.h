// Noticing a sign-out made by another shell of the platform on this machine:
// the watcher thread's period and the main window's focus gain both run the
// same check.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "trellis/window.h"

namespace pelmo {

inline constexpr std::chrono::nanoseconds kSignoutWatchPeriod = std::chrono::milliseconds(1500);

inline constexpr std::string_view kSignedOutElsewhereText =
    "signed out elsewhere: clearing this app's cookies and showing the sign-in wall";

// When the sign-out marker is newer than the last value seen, clears the
// window's browsing data and sends it to `start_url`. False when the watcher
// should stop: the webview is gone, or that navigation failed. From any
// thread but the GUI thread; the window work is carried there and waited for.
bool check_signed_out_elsewhere(const trellis::WebviewWindow& window, std::string_view start_url);

// The same check on the GUI thread, for the focus check, which ignores the
// outcome: it returns at once, and the navigation follows once the clearing
// has finished.
void check_signed_out_elsewhere(const trellis::GuiToken& token,
                                const trellis::WebviewWindow& window, std::string_view start_url);

// The watcher thread's body: a check every period, the first one a period
// after the start, until a check says stop.
void watch_shared_signout(trellis::WebviewWindow window, std::string start_url);

}  // namespace pelmo

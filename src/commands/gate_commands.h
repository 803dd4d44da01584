// The page gates: whether the calling window shows the application's own
// page, and showing it once the page is ready.
#pragma once

#include <string_view>

#include "command_kit/command_body.h"

namespace pelmo {

inline constexpr std::string_view kReadyNotOwnPage = "ready: not the application's own page";
inline constexpr std::string_view kGateNotOwnPage = "gate: not the application's own page";

CommandResult pelmo_app_ready(const trellis::GuiToken&, trellis::Invoke& invoke);
// pelmo_gate_open and pelmo_gate_show alike.
CommandResult pelmo_gate(const trellis::GuiToken&, trellis::Invoke& invoke);

}  // namespace pelmo

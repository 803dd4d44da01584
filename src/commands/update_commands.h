// The installer updater's page commands.
#pragma once

#include <chrono>

#include "command_kit/command_body.h"

namespace pelmo {

// Long enough for the page to receive the install reply before the shell ends.
inline constexpr std::chrono::milliseconds kExitAfterInstall{900};

CommandResult pelmo_update_begin(const trellis::GuiToken&, trellis::Invoke& invoke);
CommandResult pelmo_update_chunk(const trellis::GuiToken&, trellis::Invoke& invoke);
CommandResult pelmo_update_install(const trellis::GuiToken&, trellis::Invoke& invoke);

}  // namespace pelmo

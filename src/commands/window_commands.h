// The window commands: the calling window's size, frame and state, further
// panel windows in this process, and app windows in a new process.
#pragma once

#include "command_kit/command_body.h"

namespace pelmo {

CommandResult pelmo_window_ctl(trellis::Invoke& invoke);
CommandResult pelmo_open_window(trellis::Invoke& invoke);
CommandResult pelmo_open_app_window(const trellis::GuiToken&, trellis::Invoke& invoke);

}  // namespace pelmo

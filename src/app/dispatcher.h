// The page command dispatcher that start-up registers with the framework.
#pragma once

#include "trellis/invoke.h"

namespace pelmo {

// Serves the shell's own page commands by exact name. True when the name is
// one of them (the command is then answered, at once or when its task ends);
// false, with no effect, for any other name, which the framework answers
// "Command {} not found".
bool invoke_handler(const trellis::GuiToken&, trellis::Invoke& invoke);

}  // namespace pelmo

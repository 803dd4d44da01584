// The speech commands over speech-dispatcher's spd-say.
#pragma once

#include <optional>
#include <string>

#include "command_kit/command_body.h"

namespace pelmo {

// "spd-say" when `which` finds it on PATH; nothing otherwise.
std::optional<std::string> spd_say_available();

CommandResult tts_available(const trellis::GuiToken&, trellis::Invoke& invoke);
CommandResult tts_speak(const trellis::GuiToken&, trellis::Invoke& invoke);
CommandResult tts_stop(const trellis::GuiToken&, trellis::Invoke& invoke);

}  // namespace pelmo

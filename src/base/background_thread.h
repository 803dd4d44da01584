// The shell's own background threads (the sign-out watcher, the exit after an
// install, the reaper of a child that nobody waits for), which the framework's
// thread starter runs.
#pragma once

#include <cstddef>
#include <string_view>

namespace pelmo {

// Their stack, the same on every machine.
inline constexpr std::size_t kBackgroundThreadStackBytes = 2 * 1024 * 1024;

// The fatal diagnostic when one cannot be made, before the system's text.
inline constexpr std::string_view kFailedToSpawnThread = "failed to spawn thread";

}  // namespace pelmo

// The per-process state of an installer hand-over. Registered empty by the
// setup hook before any page exists; the update commands receive it from
// the framework, never from the page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace pelmo {

struct UpdateSlot {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;  // absent: no download in progress
  std::uint64_t total = 0;                    // announced size; 0: none announced
  std::uint64_t received = 0;                 // decoded bytes since the last begin
};

}  // namespace pelmo

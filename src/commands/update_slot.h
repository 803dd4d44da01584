// The per-process state of an installer hand-over. Registered empty by the
// setup hook before any page exists; the update commands receive it from
// the framework, never from the page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "shared_signin/private_dir.h"

namespace pelmo {

struct UpdateSlot {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;  // absent: no download in progress
  std::uint64_t total = 0;                    // announced size; 0: none announced
  std::uint64_t received = 0;                 // decoded bytes since the last begin
  // A read-only handle on the file that begin made: the chunks and the
  // install take no other file at path. Held open, it also keeps the file's
  // inode number from going to a file made later in its place.
  signin::UniqueFd begun;
};

}  // namespace pelmo

// Checks for command tables written as data: a name served twice would make
// every row after the first dead, silently, so a table proves at compile
// time that it has none:
//
//   static_assert(trellis::command_names_unique(kCommands));
#pragma once

#include <cstddef>
#include <ranges>
#include <string_view>

namespace trellis {

// True when no two rows of `rows` (anything with a `name` member that
// compares as a string) carry the same name.
template <std::ranges::random_access_range Rows>
constexpr bool command_names_unique(const Rows& rows) {
  const auto count = std::ranges::size(rows);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = i + 1; j < count; ++j) {
      if (std::string_view(rows[i].name) == std::string_view(rows[j].name)) return false;
    }
  }
  return true;
}

}  // namespace trellis

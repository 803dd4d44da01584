// Environment access behind a function, so that the locale rules can be
// tested with any set of variables and without touching the process's own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelmo {

// Returns a variable's raw bytes, or nothing when it is unset. An empty value
// and one that is not valid UTF-8 both count as set.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the process environment.
std::optional<std::string> read_env_raw(std::string_view name);

// The reader over the process environment.
EnvReader process_env_reader();

// The variable as text: nothing when it is unset or not valid UTF-8.
std::optional<std::string> read_env_text(const EnvReader& env, std::string_view name);

}  // namespace pelmo

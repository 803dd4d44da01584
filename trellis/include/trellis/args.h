// Reading a page command's named arguments. The texts are the ones pages see
// when an argument is missing or of the wrong kind; every reader below
// answers with the whole "invalid args `{}` for command `{}`: {}" text.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace trellis {

// What a command received from the page: a JSON value (normally an object
// keyed by argument name) or a raw byte body, which no named argument can be
// read from.
struct ArgSource {
  std::string_view command;
  const nlohmann::json* args = nullptr;  // null with a bytes payload
  bool bytes_payload = false;
};

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload_text(std::string_view command, std::string_view key);
// The JSON reader's type-error text, such as
// "invalid type: string \"1.5\", expected a number".
std::string type_error_text(const nlohmann::json& value, std::string_view expected);

using ArgError = std::string;

// Reads the argument `key` as a T, one of the six forms named below or a
// std::string_view: a std::optional reads an absent argument (and, but for a
// JSON value, a null one) as nothing; a whole number is a non-negative
// integer up to 2^64 - 1. A std::string_view reads a string without copying
// it: it points into `source.args` and is valid as long as they are.
template <class T>
std::expected<T, ArgError> read_arg(const ArgSource& source, std::string_view key);

// The six forms by name.
inline constexpr auto* read_string_arg = &read_arg<std::string>;
inline constexpr auto* read_opt_string_arg = &read_arg<std::optional<std::string>>;
inline constexpr auto* read_opt_number_arg = &read_arg<std::optional<double>>;
inline constexpr auto* read_whole_number_arg = &read_arg<std::uint64_t>;
inline constexpr auto* read_opt_whole_number_arg = &read_arg<std::optional<std::uint64_t>>;
// Any JSON value, present or absent (null counts as present).
inline constexpr auto* read_opt_json_arg = &read_arg<std::optional<nlohmann::json>>;

}  // namespace trellis

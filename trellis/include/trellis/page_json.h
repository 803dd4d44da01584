// Parsing the JSON text of a page request. The page API writes it with
// JSON.stringify, so it is well-formed JSON except that lone UTF-16
// surrogates may stand in it as \uD800-style escapes; those become U+FFFD
// instead of failing the whole request. Long strings are copied in runs, so
// a megabyte argument costs little more than the copy.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace trellis {

// Nesting deeper than this is refused rather than risking the stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The value, or nothing when `text` is not one complete JSON value.
std::optional<nlohmann::json> parse_page_json(std::string_view text);

// A JSON string literal at the start of a text, and how long it is there.
struct PageJsonString {
  std::string text;              // in UTF-8, a lone surrogate as U+FFFD
  std::size_t literal_size = 0;  // bytes from the opening to the closing quote, both included
  bool lone_surrogate = false;   // whether `text` lost one
};

// The string literal that `text` starts with (what follows it is not
// looked at), or nothing when it does not start with a whole one.
std::optional<PageJsonString> parse_page_json_string(std::string_view text);

}  // namespace trellis

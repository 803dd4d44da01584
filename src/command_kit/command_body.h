// The shape every page command body shares: it reads its own arguments in
// its table order, stops at the first error, and gives its one reply back to
// the dispatcher, which settles the page's call with it.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "trellis/invoke.h"

namespace pelmo {

using CommandResult = std::expected<nlohmann::json, std::string>;
using CommandBody = CommandResult (*)(trellis::Invoke&);

// Reads one argument into `var`, or returns its error from the body.
#define PELMO_ARG(var, reader)                                            \
  auto var##_read = (reader);                                             \
  if (!var##_read) return std::unexpected(std::move(var##_read.error())); \
  auto& var = *var##_read

}  // namespace pelmo

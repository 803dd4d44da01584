// The shape every page command body shares: it reads its own arguments in
// its table order, stops at the first error (TRELLIS_TRY), and gives its one
// reply back to the dispatcher, which settles the page's call with it.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "trellis/invoke.h"
#include "trellis/try.h"

namespace pelmo {

using CommandResult = std::expected<nlohmann::json, std::string>;
using CommandBody = CommandResult (*)(trellis::Invoke&);

}  // namespace pelmo

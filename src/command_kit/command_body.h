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

// A body run inline, on the GUI thread inside the dispatcher: the token is
// its proof, so only GUI-thread work fits in it.
using InlineCommand = CommandResult (*)(const trellis::GuiToken&, trellis::Invoke&);
// A body run as a task on the runtime's pool, off the GUI thread, where it
// may wait.
using TaskCommand = CommandResult (*)(trellis::Invoke&);

}  // namespace pelmo

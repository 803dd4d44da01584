// Apart from the start address: start-up links this before it knows whether
// a window follows, and the start address needs the URL parser, with ICU.
#include <algorithm>

#include "base/start_args.h"

namespace pelmo {

OneShotMode scan_one_shot(std::span<const std::string> args) {
  const auto has = [&](std::string_view flag) {
    return std::ranges::any_of(args, [&](const std::string& arg) { return arg == flag; });
  };
  const bool signout = has(kSignoutFlag);
  if (has(kSigninStateFlag)) return OneShotMode::kSigninState;
  if (signout) return OneShotMode::kSignout;
  return OneShotMode::kNone;
}

}  // namespace pelmo

#include "base/start_args.h"

#include <algorithm>

#include "base/panel_address.h"
#include "weburl/url.h"
#include "weburl/utf8.h"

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

namespace {

bool is_accepted_start_address(std::string_view arg) {
  // The URL parser works on scalar values; bytes that are no UTF-8 have no
  // faithful reading, so such an argument is simply not an address.
  if (!weburl::is_valid_utf8(arg)) return false;
  const auto given = weburl::Url::parse(arg);
  return given && is_https_on_panel_host(*given);
}

}  // namespace

std::string choose_start_address(std::span<const std::string> args) {
  if (args.size() >= 2 && is_accepted_start_address(args[1])) return args[1];
  return builtin_panel_url();
}

}  // namespace pelmo

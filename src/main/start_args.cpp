#include "start_args.h"

#include <algorithm>
#include <optional>

#include "pelmo/build_settings.h"
#include "unicode_text.h"
#include "weburl/url.h"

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

const std::string& builtin_panel_url() {
  static const std::string url =
      "https://" + std::string(build::kAppHost) + "/app/crypto-wallet?standalone=1&sv=1.0.0.15";
  return url;
}

namespace {

bool is_accepted_start_address(std::string_view arg) {
  // The URL parser works on scalar values; bytes that are no UTF-8 have no
  // faithful reading, so such an argument is simply not an address.
  if (!is_valid_utf8(arg)) return false;
  const auto builtin = weburl::Url::parse(builtin_panel_url());
  const auto given = weburl::Url::parse(arg);
  if (!builtin || !given) return false;
  if (given->scheme() != "https") return false;
  const std::optional<std::string_view> host = given->host_text();
  const std::optional<std::string_view> builtin_host = builtin->host_text();
  return host && builtin_host && *host == *builtin_host;
}

}  // namespace

std::string choose_start_address(std::span<const std::string> args) {
  if (args.size() >= 2 && is_accepted_start_address(args[1])) return args[1];
  return builtin_panel_url();
}

}  // namespace pelmo

#include "base/start_args.h"

#include "base/panel_address.h"
#include "weburl/url.h"
#include "weburl/utf8.h"

namespace pelmo {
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

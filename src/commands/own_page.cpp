#include "commands/own_page.h"

#include <optional>
#include <string>

#include "main/start_args.h"
#include "weburl/url.h"

namespace pelmo {
namespace {

// The built-in panel address is compiled in, so its host never changes.
const std::optional<std::string>& builtin_panel_host() {
  static const std::optional<std::string> host = []() -> std::optional<std::string> {
    auto parsed = weburl::Url::parse(builtin_panel_url());
    if (!parsed || !parsed->has_host()) return std::nullopt;
    return std::string(parsed->hostname());
  }();
  return host;
}

}  // namespace

bool is_own_page_url(std::string_view url, std::string_view label) {
  if (label != kMainWindowLabel) return false;
  const auto& own_host = builtin_panel_host();
  if (!own_host) return false;
  auto parsed = weburl::Url::parse(url);
  return parsed && parsed->scheme() == "https" && parsed->has_host() &&
         parsed->hostname() == *own_host;
}

bool is_own_page(const trellis::WebviewWindow& window) {
  auto url = window.url();
  return url && is_own_page_url(*url, window.label());
}

}  // namespace pelmo

#include "command_kit/own_page.h"

#include "base/panel_address.h"
#include "weburl/url.h"

namespace pelmo {

bool is_own_page_url(std::string_view url, std::string_view label) {
  if (label != kMainWindowLabel) return false;
  const auto parsed = weburl::Url::parse(url);
  return parsed && is_https_on_panel_host(*parsed);
}

bool is_own_page(const trellis::WebviewWindow& window) {
  auto url = window.url();
  return url && is_own_page_url(*url, window.label());
}

}  // namespace pelmo

#include "base/panel_address.h"

#include "pelmo/build_settings.h"

namespace pelmo {

const std::string& builtin_panel_url() {
  static const std::string url =
      "https://" + std::string(build::kAppHost) + "/app/crypto-wallet?standalone=1&sv=1.0.0.15";
  return url;
}

const std::optional<std::string>& builtin_panel_host() {
  static const std::optional<std::string> host = []() -> std::optional<std::string> {
    auto parsed = weburl::Url::parse(builtin_panel_url());
    if (!parsed || !parsed->has_host()) return std::nullopt;
    return std::string(parsed->hostname());
  }();
  return host;
}

bool is_https_on_panel_host(const weburl::Url& url) {
  const auto& host = builtin_panel_host();
  return host && url.scheme() == "https" && url.has_host() && url.hostname() == *host;
}

}  // namespace pelmo

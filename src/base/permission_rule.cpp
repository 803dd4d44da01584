#include "base/permission_rule.h"

#include <string>

#include "weburl/url.h"

namespace pelmo {

bool allow_permission(std::optional<std::string_view> current_address,
                      const std::optional<std::string>& allowed_host, PermissionKind kind) {
  if (!current_address) return false;
  const auto url = weburl::Url::parse(*current_address);
  if (!url) return false;
  const std::optional<std::string_view> host = url->host_text();
  if (!host || !allowed_host || *host != *allowed_host) return false;
  return kind == PermissionKind::kGeolocation || kind == PermissionKind::kUserMedia;
}

}  // namespace pelmo

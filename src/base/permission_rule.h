// Which permission requests of the main window are granted, as a rule of
// plain values, so that it is tested without a capture device or a page.
#pragma once

#include <optional>
#include <string_view>

namespace pelmo {

enum class PermissionKind { kGeolocation, kUserMedia, kOther };

// Grants geolocation and camera or microphone access only while the
// top-level page is on the allowed host (compared byte for byte; scheme and
// port do not count). An address that is missing, does not parse or has no
// host is denied, and so is every request when no host is allowed.
bool allow_permission(std::optional<std::string_view> current_address,
                      const std::optional<std::string>& allowed_host, PermissionKind kind);

}  // namespace pelmo

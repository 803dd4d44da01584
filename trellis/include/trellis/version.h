#pragma once

#include <string_view>

namespace trellis {
// The framework's own version, answered by "plugin:app|trellis_version".
inline constexpr std::string_view kTrellisVersion = "0.1.0";
}  // namespace trellis

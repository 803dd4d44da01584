// The one way this library gives up: a diagnostic on standard error, then
// abort. Used only where built-in data turned out broken or the system
// refused a resource start-up cannot run without.
#pragma once

#include <string_view>

namespace pelmo::detail {

[[noreturn]] void fatal(std::string_view message, std::string_view detail = {});

}  // namespace pelmo::detail

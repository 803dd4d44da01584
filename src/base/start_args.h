// The command-line rules of start-up: the one-shot flags and the start
// address.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pelmo {

inline constexpr std::string_view kSigninStateFlag = "--pelmo-signin-state";
inline constexpr std::string_view kSignoutFlag = "--pelmo-signout";

enum class OneShotMode { kNone, kSigninState, kSignout };

// Whole arguments only, compared byte for byte, the program name at position
// 0 included. The state flag wins when both are given.
OneShotMode scan_one_shot(std::span<const std::string> args);

// The argument at position 1 when it is an https URL on the built-in address's
// host, byte for byte as given (not normalised); the built-in address
// otherwise. Only the scheme and host are compared.
std::string choose_start_address(std::span<const std::string> args);

}  // namespace pelmo

// The sign-in page commands: the shared session's state, writing the shared
// record from the page's session, and ending it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "command_kit/command_body.h"
#include "shared_signin/signin_error.h"

namespace pelmo {

// The calling window fails the own-page test.
inline constexpr std::string_view kSigninNo = "no";
// The blocking work could not be awaited to its end.
inline constexpr std::string_view kSigninWorker = "worker";

inline constexpr std::string_view kMintWritten = "mint: shared record written";
inline constexpr std::string_view kMintFailedPrefix = "mint: ";
inline constexpr std::string_view kAdoptWritten = "adopt: shared record written";
inline constexpr std::string_view kAdoptFailedPrefix = "adopt: ";
inline constexpr std::string_view kForgetRemoved = "forget: record removed";
inline constexpr std::string_view kForgetNoRecord = "forget: no record";
inline constexpr std::string_view kForgetFailedPrefix = "forget: ";
inline constexpr std::string_view kForgetHereClears = "forget: this app clears its cookies now";

// The blocking tasks, run on the blocking pool. Each writes one log line and
// never logs a token or ticket.
std::expected<bool, signin::SigninError> signin_mint_blocking(std::string access_token,
                                                              std::filesystem::path dir);
std::expected<bool, signin::SigninError> signin_adopt_blocking(std::string ticket,
                                                               std::filesystem::path dir);
// True when a record existed.
std::expected<bool, signin::SigninError> signin_forget_blocking(std::filesystem::path dir);

// Both forget commands' shared part: false with the switch off, else the
// shared sign-out's outcome; "worker" when it could not be awaited.
std::expected<bool, std::string> forget_shared_signin();

CommandResult pelmo_signin_state(const trellis::GuiToken&, trellis::Invoke& invoke);
CommandResult pelmo_signin_mint(trellis::Invoke& invoke);
CommandResult pelmo_signin_share(trellis::Invoke& invoke);
CommandResult pelmo_signin_forget(trellis::Invoke& invoke);
CommandResult pelmo_signin_forget_here(trellis::Invoke& invoke);

}  // namespace pelmo

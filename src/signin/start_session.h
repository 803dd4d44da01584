// The start-time shared session: a shell started while another shell of the
// platform holds a shared sign-in opens the panel already signed in.
#pragma once

#include <string>
#include <string_view>

namespace pelmo {

// Why a start falls back to the page's own sign-in; the word is what the
// start log line shows.
enum class OwnSigninReason { kNoRecord, kRefused, kOffline, kBusy, kNoVault };

std::string_view own_signin_word(OwnSigninReason reason);

// Returns the address the main window opens: the ticket hand-off address
// when the shared record could be refreshed and a ticket minted, else
// `start_url` unchanged. Writes exactly one "[pelmo-signin] start: …" line
// and never fails. Blocks the calling thread for up to the lock time-out
// and two requests; run before the main window exists.
std::string start_shared_session(std::string_view start_url);

}  // namespace pelmo

// The shared sign-in switch and the process-wide sign-out stamp, shared by
// start-up, the sign-out watcher and the sign-in page commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace pelmo {

// PELMO_SHARED_SIGNIN: shared sign-in is off only when the variable's value,
// trimmed of Unicode white space, is exactly "0". Unset, or not valid UTF-8:
// on. Read afresh at every call.
bool shared_signin_enabled();

// The last sign-out marker value this process has seen or made itself. Every
// access is sequentially consistent; writers exchange, the check loads.
extern std::atomic<std::int64_t> last_seen_signed_out_at;

// Writes "[pelmo-signin] {message}\n" to standard error in one write, so
// lines of concurrent tasks never interleave.
void signin_log(std::string_view message);

}  // namespace pelmo

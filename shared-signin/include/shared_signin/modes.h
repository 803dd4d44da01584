#pragma once

#include <ostream>

namespace signin {

// The one-shot state mode: reads the shared record without the lock and
// writes "shared sign-in: signed in" or "... signed out" (also when the store
// fails) to `out`. Returns the exit code, 0.
int run_signin_state_mode(std::ostream& out);

// The one-shot sign-out mode: the shared sign-out, then "shared sign-in:
// signed out (record removed|no record)" to `out` and 0, or "shared sign-in:
// sign-out failed (<word>)" to `err` and 2.
int run_signout_mode(std::ostream& out, std::ostream& err);

}  // namespace signin

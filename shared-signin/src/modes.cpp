#include "shared_signin/modes.h"

#include "shared_signin/signout.h"

namespace signin {

int run_signin_state_mode(std::ostream& out) {
  bool signed_in = false;
  {
    SigninContext context = make_signin_context();
    const auto loaded = load_shared_record(context.vault);
    signed_in = loaded && loaded->has_value();
  }
  out << "shared sign-in: " << (signed_in ? "signed in" : "signed out") << '\n' << std::flush;
  return 0;
}

int run_signout_mode(std::ostream& out, std::ostream& err) {
  std::expected<bool, SigninError> result;
  {
    SigninContext context = make_signin_context();
    result = shared_signout(context);
  }
  if (!result) {
    err << "shared sign-in: sign-out failed (" << result.error().word() << ")\n" << std::flush;
    return 2;
  }
  out << "shared sign-in: signed out (" << (*result ? "record removed" : "no record") << ")\n"
      << std::flush;
  return 0;
}

}  // namespace signin

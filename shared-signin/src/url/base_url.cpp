// Apart from the hand-off rules: the sign-out's logout request needs the
// address, and must not pull the URL parser (and with it ICU) into the
// one-shot modes.
#include "pelmo/build_settings.h"
#include "shared_signin/url/handoff.h"

namespace signin {

std::string signin_base_url() {
  return "https://" + std::string(pelmo::build::kAppHost);
}

}  // namespace signin

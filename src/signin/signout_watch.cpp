#include "signin/signout_watch.h"

#include <thread>

#include "shared_signin/marker.h"
#include "shared_signin/signin_dir.h"
#include "signin/signin_switch.h"
#include "weburl/url.h"

namespace pelmo {

namespace {

// True when the marker holds a sign-out this process has not seen yet; the
// stamp then holds it, and the line is logged.
bool take_new_signout() {
  const std::int64_t marker = signin::read_signed_out_at(signin::signin_dir());
  // Load and exchange stay two steps: two triggers racing on one new value
  // both act, which costs a second clearing and nothing else.
  if (marker <= last_seen_signed_out_at.load()) return false;
  last_seen_signed_out_at.exchange(marker);
  signin_log(kSignedOutElsewhereText);
  return true;
}

}  // namespace

bool check_signed_out_elsewhere(const trellis::WebviewWindow& window, std::string_view start_url) {
  if (take_new_signout()) {
    (void)window.clear_all_browsing_data();
    if (const auto url = weburl::Url::parse(start_url)) {
      return window.navigate(*url).has_value();
    }
  }
  return window.url().has_value();
}

void check_signed_out_elsewhere(const trellis::GuiToken& token,
                                const trellis::WebviewWindow& window, std::string_view start_url) {
  if (!take_new_signout()) return;
  // The navigation waits for the clearing in its completion, not in a loop
  // run inside the focus handler.
  window.clear_all_browsing_data(
      token, [window, url = weburl::Url::parse(start_url)](std::expected<void, trellis::Error>) {
        if (url) (void)window.navigate(*url);
      });
}

void watch_shared_signout(trellis::WebviewWindow window, std::string start_url) {
  do {
    std::this_thread::sleep_for(kSignoutWatchPeriod);
  } while (check_signed_out_elsewhere(window, start_url));
}

}  // namespace pelmo

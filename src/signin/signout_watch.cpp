#include "signin/signout_watch.h"

#include <thread>

#include "marker.h"
#include "signin/signin_switch.h"
#include "signin_dir.h"
#include "weburl/url.h"

namespace pelmo {

bool check_signed_out_elsewhere(const trellis::WebviewWindow& window, std::string_view start_url) {
  const std::int64_t marker = signin::read_signed_out_at(signin::signin_dir());
  // Load and exchange stay two steps: two triggers racing on one new value
  // both act, which costs a second clearing and nothing else.
  if (marker > last_seen_signed_out_at.load()) {
    last_seen_signed_out_at.exchange(marker);
    signin_log(kSignedOutElsewhereText);
    (void)window.clear_all_browsing_data();
    if (const auto url = weburl::Url::parse(start_url)) {
      return window.navigate(*url).has_value();
    }
  }
  return window.url().has_value();
}

void watch_shared_signout(trellis::WebviewWindow window, std::string start_url) {
  do {
    std::this_thread::sleep_for(kSignoutWatchPeriod);
  } while (check_signed_out_elsewhere(window, start_url));
}

}  // namespace pelmo

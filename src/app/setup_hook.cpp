#include "app/setup_hook.h"

#include <optional>

#include "app/webview_settings.h"
#include "base/background_thread.h"
#include "base/boot_lang.h"
#include "command_kit/own_page.h"
#include "commands/update_slot.h"
#include "page/page_script.h"
#include "signin/signin_switch.h"
#include "signin/signout_watch.h"
#include "signin/start_session.h"
#include "trellis/fatal.h"
#include "trellis/thread.h"
#include "weburl/url.h"

namespace pelmo {

namespace {

// Byte for byte and lower case only: "HTTPS://…" opens the blank front-end
// page, as a capitalised start address always has.
bool begins_with_http(std::string_view text) {
  return text.starts_with("http");
}

trellis::WebviewUrl window_address(const std::string& opening) {
  if (!begins_with_http(opening)) return trellis::AppPage{"index.html"};
  auto url = weburl::Url::parse(opening);
  if (!url) trellis::fatal("invalid start address", url.error().what);
  return trellis::ExternalUrl{std::move(*url)};
}

std::optional<std::string> allowed_permission_host(std::string_view start_url) {
  const auto url = weburl::Url::parse(start_url);
  if (!url) return std::nullopt;
  const auto host = url->host_text();
  if (!host) return std::nullopt;
  return std::string(*host);
}

}  // namespace

void main_window_focus_listener(const trellis::WebviewWindow& window, const std::string& start_url,
                                const trellis::WindowEvent& event) {
  const auto* focus = std::get_if<trellis::WindowEvent::Focused>(&event.kind);
  if (focus == nullptr || !focus->focused) return;
  if (const auto token = trellis::GuiToken::here()) {
    check_signed_out_elsewhere(*token, window, start_url);
  }
}

std::expected<void, trellis::Error> setup_hook(trellis::AppHandle&, StartParams params) {
  // Before any page exists, so no update command can find the slot missing.
  (void)trellis::emplace_app_state<UpdateSlot>();

  const std::string opening = start_shared_session(params.start_url);
  trellis::WebviewUrl address = window_address(opening);
  const std::string lang = boot_lang();

  trellis::WindowBuilder builder(std::string(kMainWindowLabel), std::move(address));
  builder.with_title(params.title)
      .with_inner_size(1280, 800)
      .with_min_inner_size(480, 360)
      .with_maximized(true)
      .with_visible(true)
      .disable_drag_drop_handler()
      // The page learns the start address, never the hand-off address that
      // carries the ticket.
      .add_init_script(page_script_text(params.start_url, lang));
  auto window = trellis::build_webview_window(std::move(builder));
  if (!window) return std::unexpected(std::move(window.error()));

  (void)window->run_on_native_webview([](WebKitWebView* webview) { enable_webrtc_media(webview); });
  if (begins_with_http(params.start_url)) {
    (void)window->run_on_native_webview(
        [host = allowed_permission_host(params.start_url)](WebKitWebView* webview) mutable {
          connect_permission_request(webview, std::move(host));
        });
  }

  if (!shared_signin_enabled()) return {};

  (void)trellis::add_window_event_listener(
      *window, [handle = *window, start_url = params.start_url](const trellis::WindowEvent& event) {
        main_window_focus_listener(handle, start_url, event);
      });
  auto started = trellis::start_detached_thread(
      kBackgroundThreadStackBytes, [handle = *window, start_url = params.start_url]() mutable {
        watch_shared_signout(std::move(handle), std::move(start_url));
      });
  if (!started)
    trellis::fatal(kFailedToSpawnThread, trellis::system_error_text(started.error().code));
  return {};
}

}  // namespace pelmo

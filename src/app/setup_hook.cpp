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
#include "trellis/catch_all.h"
#include "trellis/fatal.h"
#include "trellis/tasks.h"
#include "trellis/thread.h"
#include "weburl/url.h"

namespace pelmo {

namespace {

constexpr std::string_view kSessionNotQueued = "the start-time session could not be started";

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

// The main window as far as it does not depend on where it goes: its web
// engine starts at once, and it stays hidden until it is opened.
std::expected<trellis::WebviewWindow, trellis::Error> build_main_window(const StartParams& params) {
  trellis::WindowBuilder builder{std::string(kMainWindowLabel)};
  builder.with_title(params.title)
      .with_inner_size(1280, 800)
      .with_min_inner_size(480, 360)
      .with_maximized(true)
      .with_visible(true)
      .disable_drag_drop_handler()
      // The page learns the start address, never the hand-off address that
      // carries the ticket.
      .add_init_script(page_script_text(params.start_url, boot_lang()));
  auto window = trellis::build_webview_window(std::move(builder));
  if (!window) return window;

  (void)window->run_on_native_webview([](WebKitWebView* webview) { enable_webrtc_media(webview); });
  if (begins_with_http(params.start_url)) {
    (void)window->run_on_native_webview(
        [host = web_start_host(params.start_url)](WebKitWebView* webview) mutable {
          connect_permission_request(webview, std::move(host));
        });
  }
  return window;
}

// The rest, on the GUI thread, once the start-time session has chosen the
// opening address.
void open_main_window(const trellis::WebviewWindow& window, const std::string& start_url,
                      const std::string& opening) {
  if (auto opened = window.open(window_address(opening)); !opened) {
    trellis::fail_setup(opened.error());
  }
  if (!shared_signin_enabled()) return;

  (void)trellis::add_window_event_listener(
      window, [handle = window, start_url](const trellis::WindowEvent& event) {
        main_window_focus_listener(handle, start_url, event);
      });
  auto started = trellis::start_detached_thread(
      kBackgroundThreadStackBytes, [handle = window, start_url]() mutable {
        watch_shared_signout(std::move(handle), std::move(start_url));
      });
  if (!started)
    trellis::fatal(kFailedToSpawnThread, trellis::system_error_text(started.error().code));
}

// What escapes the session's half of the set-up ends the process as it
// would have in the hook itself.
[[noreturn]] void setup_threw(std::string_view error) {
  trellis::fail_setup(error);
}

}  // namespace

std::optional<std::string> web_start_host(std::string_view start_url) {
  if (!begins_with_http(start_url)) return std::nullopt;
  const auto url = weburl::Url::parse(start_url);
  if (!url) return std::nullopt;
  const auto host = url->host_text();
  if (!host) return std::nullopt;
  return std::string(*host);
}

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

  // The session's outcome decides only where the main window goes. The
  // window is built first, and its web engine starts, which takes the better
  // part of a second; the session runs on the blocking pool meanwhile, and
  // the window loads its address once the outcome is in. The window stays
  // hidden until then: nobody can close it, so the process cannot end while
  // the session holds the lock or a rotated token is still unsaved. The
  // engine's processes are started before the session begins, so none of
  // them inherits a descriptor the session opens.
  auto window = build_main_window(params);
  if (!window) return std::unexpected(std::move(window.error()));
  const bool queued = trellis::blocking_pool().submit([window = *window,
                                                       start_url = std::move(params.start_url)]() {
    trellis::catch_all(
        [&] {
          std::string opening = start_shared_session(start_url);
          (void)trellis::post([window, start_url, opening = std::move(opening)](trellis::GuiToken) {
            trellis::catch_all([&] { open_main_window(window, start_url, opening); }, setup_threw);
          });
        },
        setup_threw);
  });
  if (!queued) return std::unexpected(std::string(kSessionNotQueued));
  return {};
}

}  // namespace pelmo

// Windows: each holds exactly one webview under the same label. Labels are
// unique per process. Handles are cheap, copyable and thread-safe; their
// operations are carried out on the GUI thread, and a handle to a closed
// window answers with an error text.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "trellis/gui.h"
#include "weburl/url.h"

typedef struct _WebKitWebView WebKitWebView;

namespace trellis {

struct WindowState;  // GUI-thread state of one window; the framework's own

// Where a window starts: an external address, or a page of the application's
// asset store, such as "index.html" (served as trellis://localhost/index.html).
struct ExternalUrl {
  weburl::Url url;
};
struct AppPage {
  std::string path;
};
using WebviewUrl = std::variant<ExternalUrl, AppPage>;

struct LogicalSize {
  double width = 0, height = 0;
};

struct WindowBuilder {
  WindowBuilder(std::string label, WebviewUrl url) : label(std::move(label)), url(std::move(url)) {}

  WindowBuilder& with_title(std::string text) {
    title = std::move(text);
    return *this;
  }
  WindowBuilder& with_inner_size(double width, double height) {
    inner_size = {width, height};
    return *this;
  }
  WindowBuilder& with_min_inner_size(double width, double height) {
    min_inner_size = {width, height};
    return *this;
  }
  WindowBuilder& with_maximized(bool on) {
    maximized = on;
    return *this;
  }
  WindowBuilder& with_visible(bool on) {
    visible = on;
    return *this;
  }
  // Whether the window and its webview take the keyboard focus when shown.
  WindowBuilder& with_focused(bool on) {
    focused = on;
    return *this;
  }
  // Leave drags over the webview to the web engine and the page.
  WindowBuilder& disable_drag_drop_handler() {
    drag_drop_handler = false;
    return *this;
  }
  // A script for the top-level frame only, run at document start on every
  // load, after the framework's page API and before the page's own scripts.
  WindowBuilder& add_init_script(std::string script) {
    init_scripts.push_back(std::move(script));
    return *this;
  }

  std::string label;
  WebviewUrl url;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  // When on, the framework takes drops of files over the webview itself and
  // reports them as WindowEvent::DragDrop.
  bool drag_drop_handler = true;
  std::vector<std::string> init_scripts;
};

struct WindowEvent {
  struct Focused {
    bool focused;
  };
  struct Resized {
    std::int32_t width, height;
  };
  struct Moved {
    std::int32_t x, y;
  };
  struct CloseRequested {};
  struct Destroyed {};
  struct DragDrop {
    std::vector<std::string> paths;
  };
  std::variant<Focused, Resized, Moved, CloseRequested, Destroyed, DragDrop> kind;
};

using Error = std::string;

class WebviewWindow {
 public:
  const std::string& label() const { return label_; }
  // False once the window is gone.
  bool is_alive() const;

  // These post their request to the GUI thread and return.
  std::expected<void, Error> show() const;
  std::expected<void, Error> set_focus() const;
  std::expected<void, Error> maximize() const;
  std::expected<void, Error> unmaximize() const;
  std::expected<void, Error> set_fullscreen(bool on) const;
  std::expected<void, Error> set_decorations(bool on) const;
  std::expected<void, Error> center() const;
  std::expected<void, Error> set_size(LogicalSize inner) const;
  std::expected<void, Error> navigate(const weburl::Url& url) const;

  // These wait for the GUI thread's answer.
  std::expected<void, Error> close() const;
  std::expected<std::string, Error> url() const;
  // Cookies and every kind of storage; returns when the engine has finished.
  // Not on the GUI thread, where the engine's answer has to come through
  // the loop: called there, it ends the process. GUI-thread code takes the
  // form below.
  std::expected<void, Error> clear_all_browsing_data() const;
  // Starts clearing and returns; `done` runs on the GUI thread once the
  // engine has finished, or at once when the window is closed.
  void clear_all_browsing_data(
      const GuiToken&, std::move_only_function<void(std::expected<void, Error>)> done) const;
  // Runs `fn` with the native webview on the GUI thread, at once when called
  // there, and waits for it.
  std::expected<void, Error> run_on_native_webview(
      std::move_only_function<void(WebKitWebView*)> fn) const;

  // The framework's own: the state behind the handle, or null once the window
  // is gone. GUI thread only.
  std::shared_ptr<WindowState> state(const GuiToken&) const { return state_.lock(); }
  WebviewWindow(std::string label, std::weak_ptr<WindowState> state)
      : label_(std::move(label)), state_(std::move(state)) {}

 private:
  std::expected<void, Error> post_op(std::move_only_function<void(WindowState&)> op) const;
  std::string label_;
  std::weak_ptr<WindowState> state_;
};

// "window {} is closed"
std::string window_closed_text(std::string_view label);

// Builds a window and its webview on the GUI thread (from any thread; waits).
std::expected<WebviewWindow, Error> build_webview_window(WindowBuilder builder);

std::optional<WebviewWindow> get_webview_window(std::string_view label);
std::vector<WebviewWindow> webview_windows();

// Queues the listener's registration on the event loop; the listener then
// runs on the GUI thread for every event of the window until it is gone.
std::expected<void, Error> add_window_event_listener(
    const WebviewWindow& window, std::function<void(const WindowEvent&)> listener);

}  // namespace trellis

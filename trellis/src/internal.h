// The framework's process-wide state and the pieces its sources share.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "glib_holders/holders.h"
#include "trellis/app.h"
#include "weburl/url.h"

namespace trellis {

// The GUI dispatch's own way to make a token.
struct GuiTokenAccess {
  static GuiToken make() { return GuiToken(GuiToken::Key()); }
};

struct BuilderAccess {
  static InvokeHandler& handler(Builder& b) { return b.handler_; }
  static SetupHook& setup(Builder& b) { return b.setup_; }
  static std::vector<std::string>& resolve_ahead(Builder& b) { return b.resolve_ahead_; }
};

using glib_holders::GBytesPtr;
using glib_holders::GCharPtr;
using glib_holders::GObjectPtr;
using glib_holders::GStrvPtr;

// One page listener: registered by a page of a window, dropped when the page
// goes away (a new document is committed) or the window closes.
struct PageListener {
  std::string event;
  std::uint64_t event_id;
  std::uint64_t callback;
};

struct WindowState {
  std::string label;
  GtkWindow* window = nullptr;       // owned by GTK until destroyed
  WebKitWebView* webview = nullptr;  // child of `window`
  WebKitUserContentManager* content = nullptr;
  gulong message_handler = 0;
  bool destroyed = false;
  // The address of the document the webview shows. WebKit's own "uri"
  // moves to a new address as soon as a navigation starts, while the old
  // document still runs; the access check must judge a page by the document
  // it is, so this follows commits and same-document changes only.
  std::optional<weburl::Url> committed;
  // The command the access check last allowed for the document at
  // `committed`, so that calls of one command in a row are judged once.
  // Every change of `committed` goes through commit_address, which forgets it.
  std::optional<std::string> last_allowed;
  // This state itself, for the handles the bridge gives its commands.
  std::weak_ptr<WindowState> self;
  std::vector<std::function<void(const WindowEvent&)>> listeners;
  std::vector<PageListener> page_listeners;
  // A size asked for while the window is maximized or fullscreen: the window
  // manager restores its own saved geometry when the window leaves that
  // state, so the size (and a centering asked for after it) is applied again
  // once it has left.
  std::optional<std::pair<int, int>> pending_size;
  bool pending_center = false;
  // How a window built without an address is shown once it is opened.
  struct PendingOpen {
    bool visible;
    bool focused;
  };
  std::optional<PendingOpen> pending_open;
  // The last size and position configure events reported, so that only a
  // change becomes a Resized or Moved event.
  struct Geometry {
    int x = INT32_MIN, y = INT32_MIN, width = -1, height = -1;
  };
  Geometry geometry;

  void commit_address(std::optional<weburl::Url> address) {
    committed = std::move(address);
    last_allowed.reset();
  }

  void dispatch_event(const WindowEvent& event);
};

// State of the one application of the process.
struct Runtime {
  static Runtime& get();

  // Set once by run_app, before the loop runs; read-only afterwards.
  std::unique_ptr<AppContext> context;
  InvokeHandler handler;
  SetupHook setup;
  std::string invoke_key;
  std::vector<std::string> page_scripts;  // global API scripts, key filled in
  GtkApplication* application = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::atomic<int> exit_code{0};

  // The window registry. Changed on the GUI thread only; read from anywhere.
  std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows;

  // State by type.
  std::mutex state_mutex;
  std::map<std::type_index, std::shared_ptr<void>> states;

  // Native event listeners and the page listener id counter (GUI thread).
  std::multimap<std::string, std::function<void(const nlohmann::json&)>, std::less<>>
      native_listeners;
  std::uint64_t next_event_id = 1;
};

// gui_thread.cpp: run_app's thread becomes the GUI thread.
namespace detail {
void become_gui_thread();
}

// gui.cpp: the job queue.
void attach_gui_queue(GMainContext* context);
// Stops taking jobs and drops the queued ones (their waiters see the loop gone).
void close_gui_queue();

// bridge.cpp
void connect_bridge(WindowState& state);
std::string random_invoke_key();

// assets.cpp
void register_asset_scheme(WebKitWebContext* context);

// events: deliver one event to pages and native listeners (GUI thread).
// Pages get `payload_text` as written, so an emitter's member order reaches
// them; native listeners get `payload`.
void deliver_event(const GuiToken&, std::string_view event, std::string_view payload_text,
                   const nlohmann::json& payload, const std::string* only_label);

// core_groups.cpp: serves "plugin:<group>|<command>", the invoke's command.
void dispatch_core(const GuiToken&, Invoke invoke);

// window.cpp
void destroy_all_windows(const GuiToken&);

// app.cpp: an exit request that is dropped when the loop has ended already.
void request_exit_while_running(int code);
// app.cpp: cleans up and ends the process.
[[noreturn]] void finish_process(int code);

}  // namespace trellis

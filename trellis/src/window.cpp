/*
 * Creates and drives the application's webview windows and turns their GTK and WebKit signals into
 * window events. A window's state is registered by label in rt.windows, under windows_mutex, and
 * handles refer to it weakly. GTK is touched on the GUI thread only: simple operations are queued
 * through post_op, while those that return a result run there through with_live_state or
 * run_on_gui_flat as the caller waits. on_destroy ends a window's life, so code that reaches a
 * state later must check that it is still live.
 */
#include <cmath>
#include <condition_variable>
#include <cstdio>

#include "internal.h"
#include "trellis/catch_all.h"
#include "trellis/fatal.h"
#include "trellis/page_api.h"
#include "trellis/try.h"

// Last: X11's macros (None, Status, ...) must not reach the headers above.
#include <gdk/gdkx.h>

namespace trellis {
namespace {

void emit_safely(WindowState& state, const WindowEvent& event) {
  // A listener may add listeners; iterate over a copy.
  auto listeners = state.listeners;
  // Each listener is caught separately, so one that throws does not keep the event from those
  // after it. One added during the event first hears the next event.
  for (auto& listener : listeners) {
    catch_all([&] { listener(event); },
              [](std::string_view error) {
                std::fprintf(stderr, "trellis: a window event listener failed: %.*s\n",
                             static_cast<int>(error.size()), error.data());
              });
  }
}

// GTK and WebKit call a window's handlers from C, so each is connected
// through this trampoline.
template <auto Handler>
struct Trampoline;
// An exception must not unwind through the C frames of GTK. After a failure the handler returns
// R(), which is FALSE for a gboolean, so GTK carries on as if the event had not been handled.
template <class R, class... Args, R (*Handler)(Args...)>
struct Trampoline<Handler> {
  static R call(Args... args) noexcept {
    return catch_all([&] { return Handler(args...); },
                     [](std::string_view error) {
                       std::fprintf(stderr, "trellis: a window handler failed: %.*s\n",
                                    static_cast<int>(error.size()), error.data());
                       return R();
                     });
  }
};
template <auto Handler>
constexpr auto guarded = &Trampoline<Handler>::call;

// The returned pointer keeps the state in memory but not the window open: outside the GUI thread,
// the window may be destroyed right after the lock is released.
std::shared_ptr<WindowState> find_state(std::string_view label) {
  auto& rt = Runtime::get();
  std::lock_guard lock(rt.windows_mutex);
  const auto it = rt.windows.find(label);
  return it == rt.windows.end() ? nullptr : it->second;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WindowState*>(data)->dispatch_event({WindowEvent::Focused{true}});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WindowState*>(data)->dispatch_event({WindowEvent::Focused{false}});
  return FALSE;
}

// GTK reports moves and resizes with the same signal, so the last geometry decides which events go
// out. With 800x600 at 10,10 stored, a report of 800x600 at 30,10 sends only Moved{30, 10}; a
// report that changes nothing sends none.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  WindowState::Geometry& last = state->geometry;
  if (event->width != last.width || event->height != last.height) {
    // Stored before the event goes out, so that a configure signal raised from within a listener
    // compares against the new size.
    last.width = event->width;
    last.height = event->height;
    state->dispatch_event({WindowEvent::Resized{event->width, event->height}});
  }
  if (event->x != last.x || event->y != last.y) {
    last.x = event->x;
    last.y = event->y;
    state->dispatch_event({WindowEvent::Moved{event->x, event->y}});
  }
  return FALSE;
}

// In these states the window manager dictates the size, and a size asked for has to wait until
// both are left.
constexpr GdkWindowState kSizeOverridingStates =
    static_cast<GdkWindowState>(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);

bool size_is_overridden(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  // Before the window is realized it has no native window and hence no state to read; it then
  // counts as not overridden.
  return native != nullptr && (gdk_window_get_state(native) & kSizeOverridingStates) != 0;
}

void center_window(GtkWindow* window, int width, int height) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  // An unrealized window is on no monitor yet, so the primary one stands in. Some displays name no
  // primary, hence the fall back to the first monitor; with none at all the window stays where it
  // is.
  GdkMonitor* monitor = native != nullptr ? gdk_display_get_monitor_at_window(display, native)
                                          : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // The work area leaves out panels and need not start at 0,0. For an area of 1920x1040 at 0,40
  // and a window of 800x600 the position is 560, 40 + 220 = 260.
  gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// GTK sends a size to the window manager on its next frame, and only when
// it differs from the last one it sent. Leaving maximized or fullscreen, an
// X11 window manager puts back the geometry it saved on entering; a size
// asked for meanwhile has to reach it at once (a fullscreen asked for right
// after would otherwise save the put-back geometry as the one to return to)
// and also when GTK has sent that size before (GTK would then send only the
// position). So it goes straight through the native window as well. On other
// backends the toolkit sizes the window itself.
void send_size_to_window_manager(GtkWindow* window, int width, int height) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (native != nullptr && GDK_IS_X11_WINDOW(native)) gdk_window_resize(native, width, height);
}

// Second half of set_size and center for a maximized or fullscreen window: applies what they left
// pending once neither state remains. Going from fullscreen back to maximized keeps it waiting.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if ((event->new_window_state & kSizeOverridingStates) != 0 || !state->pending_size) {
    return FALSE;
  }
  const auto [width, height] = *state->pending_size;
  // Taken out before the resize, so that it is applied once and later state changes leave the
  // window's size alone.
  state->pending_size.reset();
  gtk_window_resize(state->window, width, height);
  send_size_to_window_manager(state->window, width, height);
  if (state->pending_center) {
    state->pending_center = false;
    // Centred with the size just asked for, because GTK may still report the old one at this
    // point.
    center_window(state->window, width, height);
  }
  return FALSE;
}

// Listeners are told but cannot keep the window open: FALSE lets GTK's default handling destroy
// it, which leads to on_destroy.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WindowState*>(data)->dispatch_event({WindowEvent::CloseRequested{}});
  return FALSE;  // go on and destroy
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& rt = Runtime::get();
  auto* raw = static_cast<WindowState*>(data);
  // This reference keeps the state alive to the end of the function, although the map drops its
  // own further down.
  std::shared_ptr<WindowState> state = find_state(raw->label);
  // GTK may emit destroy more than once for a widget. The flag, and the check that the label still
  // maps to this very state, make the teardown run once.
  if (!state || state.get() != raw || raw->destroyed) return;
  raw->destroyed = true;
  // The handlers hold the state as a bare pointer, so they must be gone from both widgets before
  // the state can be freed.
  g_signal_handlers_disconnect_by_data(raw->window, raw);
  g_signal_handlers_disconnect_by_data(raw->webview, raw);
  if (raw->content != nullptr) {
    if (raw->message_handler != 0) g_signal_handler_disconnect(raw->content, raw->message_handler);
    // Gives up the reference that create_window got from webkit_user_content_manager_new.
    g_object_unref(raw->content);
    raw->content = nullptr;
  }
  raw->page_listeners.clear();
  bool last_window = false;
  {
    // The lock ends before the Destroyed event goes out, as listeners may look up windows, which
    // takes it again. By then the label is free and the window is no longer listed.
    std::lock_guard lock(rt.windows_mutex);
    rt.windows.erase(raw->label);
    last_window = rt.windows.empty();
  }
  raw->dispatch_event({WindowEvent::Destroyed{}});
  raw->listeners.clear();
  raw->window = nullptr;
  raw->webview = nullptr;
  // The application lives as long as it has windows.
  if (last_window) request_exit_while_running(0);
}

// Gives nothing both when the view has no address yet and when the address does not parse.
std::optional<weburl::Url> current_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return std::nullopt;
  auto parsed = weburl::Url::parse(uri);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Only at the commit does the view switch to the new document; until then the old page is still
  // there, with its address and listeners.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* state = static_cast<WindowState*>(data);
  state->commit_address(current_uri(view));
  // A new document has none of the old one's listeners.
  state->page_listeners.clear();
}

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  // Same-document changes (history.pushState, fragments) keep scheme, host
  // and port; any other change is a navigation that has not committed yet.
  auto* state = static_cast<WindowState*>(data);
  auto uri = current_uri(view);
  if (uri && state->committed && uri->scheme() == state->committed->scheme() &&
      uri->host() == state->committed->host()) {
    state->commit_address(std::move(uri));
  }
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* data, guint, guint time, gpointer user_data) {
  const GStrvPtr uris(gtk_selection_data_get_uris(data));
  // A drop without URIs, such as plain text, is left to WebKit's own handler.
  if (!uris) return;
  WindowEvent::DragDrop drop;
  for (gchar** uri = uris.get(); *uri != nullptr; ++uri) {
    // URIs that name no local file give no path and are skipped, so the event may arrive with an
    // empty list.
    if (GCharPtr path{g_filename_from_uri(*uri, nullptr, nullptr)})
      drop.paths.emplace_back(path.get());
  }
  // The framework takes the drop: the page never sees it.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  // Reports success to the drag source, with FALSE for deletion so that it keeps its files.
  gtk_drag_finish(context, TRUE, FALSE, time);
  static_cast<WindowState*>(user_data)->dispatch_event({std::move(drop)});
}

// Leading slashes are dropped before one is added, so index.html, /index.html and //index.html all
// give the same address. An empty path gives the origin and a slash.
std::string start_uri(const WebviewUrl& url) {
  if (const auto* external = std::get_if<ExternalUrl>(&url)) return external->url.href();
  std::string_view path = std::get<AppPage>(url).path;
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string uri(kAssetOrigin);
  uri.push_back('/');
  uri.append(path);
  return uri;
}

// Yields 1 to 1000000, since GTK refuses sizes below 1 and the upper bound keeps the cast within
// int. NaN and both infinities give 1, 0.4 gives 1 and 799.5 gives 800.
int to_pixels(double logical) {
  if (!std::isfinite(logical) || logical < 1) return 1;
  if (logical > 1e6) return 1000000;
  return static_cast<int>(std::lround(logical));
}

// The script runs in the top frame only, not in iframes, and before the document's own scripts.
// The null lists put no limit on the addresses it applies to.
void add_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The manager holds its own reference, so the one from the constructor is given back.
  webkit_user_script_unref(script);
}

void load_and_show(WindowState& state, const WebviewUrl& url, WindowState::PendingOpen how) {
  webkit_web_view_load_uri(state.webview, start_uri(url).c_str());
  if (how.visible) {
    gtk_widget_show_all(GTK_WIDGET(state.window));
    if (how.focused) {
      gtk_widget_grab_focus(GTK_WIDGET(state.webview));
      gtk_window_present(state.window);
    }
  } else {
    // The window itself stays hidden, and the focus wish is not used. Showing the view now means
    // that only the window remains to be shown later.
    gtk_widget_show(GTK_WIDGET(state.webview));
  }
}

// The engine starts a view's web process with its first load, unless asked
// for it before. A message to the page asks without a navigation: the page
// keeps its empty first document, and no script runs in it. Nothing in the
// page answers the message, and nothing waits for an answer.
constexpr const char* kStartMessageName = "trellis-start-web-process";

void start_web_process(WebKitWebView* webview) {
  // The message starts with a floating reference, which the call takes over, so there is nothing
  // to free here.
  webkit_web_view_send_message_to_page(webview, webkit_user_message_new(kStartMessageName, nullptr),
                                       nullptr, nullptr, nullptr);
}

// Runs on the GUI thread, as the token shows. The order matters: claim the label, prepare the
// scripts and the bridge, make the widgets, connect the signals, and only then load, so that no
// document or event comes before its handlers.
std::expected<WebviewWindow, Error> create_window(const GuiToken&, WindowBuilder& builder) {
  auto& rt = Runtime::get();
  if (builder.label.empty())
    return std::unexpected(std::string("a window label must not be empty"));
  auto state = std::make_shared<WindowState>();
  state->self = state;
  state->label = builder.label;
  {
    // Check and insertion share one lock, so a label cannot be claimed twice. From here on the
    // state can be found although its window is still null.
    std::lock_guard lock(rt.windows_mutex);
    if (rt.windows.contains(builder.label)) {
      return std::unexpected("a window with label `" + builder.label + "` already exists");
    }
    rt.windows.emplace(builder.label, state);
  }

  state->content = webkit_user_content_manager_new();
  // The page API comes first: the window's own scripts may use it.
  for (const auto& script : rt.page_scripts) add_script(state->content, script);
  for (const auto& script : builder.init_scripts) add_script(state->content, script);
  connect_bridge(*state);

  // The context and the content manager can be set only at construction, hence g_object_new with
  // properties.
  state->webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", rt.web_context,
                                                "user-content-manager", state->content, nullptr));
  state->window = GTK_WINDOW(gtk_application_window_new(rt.application));
  gtk_container_add(GTK_CONTAINER(state->window), GTK_WIDGET(state->webview));
  gtk_window_set_title(state->window, builder.title.c_str());
  gtk_window_set_default_size(state->window, to_pixels(builder.inner_size.width),
                              to_pixels(builder.inner_size.height));
  if (builder.min_inner_size) {
    // A window cannot shrink below what its child requests, so the minimum is put on the view and
    // applies to the content without the decorations.
    gtk_widget_set_size_request(GTK_WIDGET(state->webview),
                                to_pixels(builder.min_inner_size->width),
                                to_pixels(builder.min_inner_size->height));
  }
  if (builder.maximized) gtk_window_maximize(state->window);
  gtk_window_set_focus_on_map(state->window, builder.focused);

  // The signals get a bare pointer and hold no reference; on_destroy disconnects them by this same
  // pointer.
  auto* raw = state.get();
  g_signal_connect(state->window, "focus-in-event", G_CALLBACK(guarded<on_focus_in>), raw);
  g_signal_connect(state->window, "focus-out-event", G_CALLBACK(guarded<on_focus_out>), raw);
  g_signal_connect(state->window, "configure-event", G_CALLBACK(guarded<on_configure>), raw);
  g_signal_connect(state->window, "window-state-event", G_CALLBACK(guarded<on_window_state>), raw);
  g_signal_connect(state->window, "delete-event", G_CALLBACK(guarded<on_delete>), raw);
  g_signal_connect(state->window, "destroy", G_CALLBACK(guarded<on_destroy>), raw);
  g_signal_connect(state->webview, "load-changed", G_CALLBACK(guarded<on_load_changed>), raw);
  g_signal_connect(state->webview, "notify::uri", G_CALLBACK(guarded<on_uri_changed>), raw);
  // Without this handler, drops go to the page as usual.
  if (builder.drag_drop_handler) {
    g_signal_connect(state->webview, "drag-data-received",
                     G_CALLBACK(guarded<on_drag_data_received>), raw);
  }

  if (builder.url) {
    load_and_show(*state, *builder.url, {builder.visible, builder.focused});
  } else {
    start_web_process(state->webview);
    // Without a URL nothing is loaded or shown; the two wishes are kept for open(), which takes
    // them once.
    state->pending_open = WindowState::PendingOpen{builder.visible, builder.focused};
  }
  return WebviewWindow(builder.label, state);
}

// The state behind a handle when the window still exists.
std::shared_ptr<WindowState> live(const GuiToken& token, const WebviewWindow& window) {
  auto state = window.state(token);
  // The state can outlast its window while someone still holds a reference, so finding it is not
  // enough.
  if (!state || state->destroyed) return nullptr;
  return state;
}

// run_on_gui for a body that can fail itself: the loop's error and the
// body's come back as one.
template <class F>
auto run_on_gui_flat(F fn) -> gui_result_t<F> {
  auto result = run_on_gui(std::move(fn));
  if (!result) return std::unexpected(std::move(result.error()));
  return std::move(*result);
}

// Runs `fn(state)` on the GUI thread with the live window's state and waits
// for it (at once on the GUI thread); a closed window is "window {} is
// closed".
template <class F>
auto with_live_state(const WebviewWindow& window, F fn)
    -> std::expected<std::invoke_result_t<F&, WindowState&>, Error> {
  using T = std::invoke_result_t<F&, WindowState&>;
  // Capturing by reference is sound because the caller stays blocked in run_on_gui until the body
  // has run.
  return run_on_gui_flat([&window, &fn](const GuiToken& token) -> std::expected<T, Error> {
    auto state = live(token, window);
    if (!state) return std::unexpected(window_closed_text(window.label()));
    if constexpr (std::is_void_v<T>) {
      fn(*state);
      return {};
    } else {
      return fn(*state);
    }
  });
}

}  // namespace

void WindowState::dispatch_event(const WindowEvent& event) {
  emit_safely(*this, event);
}

std::string window_closed_text(std::string_view label) {
  std::string text = "window ";
  text.append(label).append(" is closed");
  return text;
}

// Only a hint: false is final, but after true the window may close at any moment, and a destroyed
// state still counts while something holds it.
bool WebviewWindow::is_alive() const {
  return !state_.expired();
}

// Queues op for the GUI thread and returns without waiting, so success means queued, not done. If
// the window closes before the turn comes, op is dropped without an error.
std::expected<void, Error> WebviewWindow::post_op(
    std::move_only_function<void(WindowState&)> op) const {
  if (state_.expired()) return std::unexpected(window_closed_text(label_));
  // The weak pointer keeps a queued operation from prolonging the life of a closed window's state.
  const bool queued = post([weak = state_, op = std::move(op)](GuiToken) mutable {
    auto state = weak.lock();
    if (state && !state->destroyed) op(*state);
  });
  if (!queued) return std::unexpected(std::string(kLoopGoneText));
  return {};
}

std::expected<void, Error> WebviewWindow::show() const {
  return post_op([](WindowState& s) { gtk_widget_show_all(GTK_WIDGET(s.window)); });
}

std::expected<void, Error> WebviewWindow::set_focus() const {
  return post_op([](WindowState& s) {
    // Presenting raises the window; the grab then puts the keyboard into the page.
    gtk_window_present(s.window);
    gtk_widget_grab_focus(GTK_WIDGET(s.webview));
  });
}

std::expected<void, Error> WebviewWindow::maximize() const {
  return post_op([](WindowState& s) { gtk_window_maximize(s.window); });
}

std::expected<void, Error> WebviewWindow::unmaximize() const {
  return post_op([](WindowState& s) { gtk_window_unmaximize(s.window); });
}

// The window manager acts on this later and answers through on_window_state. A set_size right
// after leaving fullscreen therefore still finds the old state and is kept pending.
std::expected<void, Error> WebviewWindow::set_fullscreen(bool on) const {
  return post_op([on](WindowState& s) {
    if (on) {
      gtk_window_fullscreen(s.window);
    } else {
      gtk_window_unfullscreen(s.window);
    }
  });
}

std::expected<void, Error> WebviewWindow::set_decorations(bool on) const {
  return post_op([on](WindowState& s) { gtk_window_set_decorated(s.window, on); });
}

std::expected<void, Error> WebviewWindow::center() const {
  return post_op([](WindowState& s) {
    // The current size is the maximized or fullscreen one, and centring by it would give a wrong
    // position for the size that is coming. on_window_state does it instead.
    if (s.pending_size) {
      s.pending_center = true;
      return;
    }
    int width = 0, height = 0;
    gtk_window_get_size(s.window, &width, &height);
    center_window(s.window, width, height);
  });
}

std::expected<void, Error> WebviewWindow::set_size(LogicalSize inner) const {
  return post_op([inner](WindowState& s) {
    const int width = to_pixels(inner.width), height = to_pixels(inner.height);
    gtk_window_resize(s.window, width, height);
    if (size_is_overridden(s.window)) {
      // A later call replaces the size but keeps a pending centring: set_size to 800x600, center,
      // then set_size to 1000x700 ends with a centred window of 1000x700.
      s.pending_size = {width, height};
    } else {
      // The window has taken this size directly, so an older pending one must not override it at
      // the next state change.
      s.pending_size.reset();
      s.pending_center = false;
    }
  });
}

// The address is copied into the queued operation, so url need not outlive the call. pending_open
// is left as it is: a window built without a URL is not shown by this.
std::expected<void, Error> WebviewWindow::navigate(const weburl::Url& url) const {
  return post_op(
      [uri = url.href()](WindowState& s) { webkit_web_view_load_uri(s.webview, uri.c_str()); });
}

std::expected<void, Error> WebviewWindow::open(const WebviewUrl& url) const {
  return run_on_gui_flat([this, &url](const GuiToken& token) -> std::expected<void, Error> {
    auto state = live(token, *this);
    if (!state) return std::unexpected(window_closed_text(label_));
    // Set only for a window built without a URL and not opened since; any other window gets this
    // error.
    if (!state->pending_open) return std::unexpected("window " + label_ + " is open already");
    const WindowState::PendingOpen how = *state->pending_open;
    // Cleared before the load, so a second open() is refused.
    state->pending_open.reset();
    load_and_show(*state, url, how);
    return {};
  });
}

// Destroys the window directly, without the delete-event, so listeners get Destroyed but no
// CloseRequested. on_destroy has run by the time this returns.
std::expected<void, Error> WebviewWindow::close() const {
  return with_live_state(*this,
                         [](WindowState& state) { gtk_widget_destroy(GTK_WIDGET(state.window)); });
}

std::expected<std::string, Error> WebviewWindow::url() const {
  return with_live_state(*this, [](WindowState& state) -> std::string {
    // During a navigation the view already names the target while the old document is still shown,
    // so the committed address comes first. The view's own is used only before any commit, and is
    // empty if there is none.
    if (state.committed) return state.committed->href();
    const char* uri = webkit_web_view_get_uri(state.webview);
    return uri != nullptr ? uri : "";
  });
}

namespace {

constexpr std::string_view kClearingFailedText = "clearing browsing data failed";
constexpr std::string_view kWaitOnGuiThreadLine =
    "trellis: WebviewWindow::clear_all_browsing_data() waits for the engine, which answers "
    "on the GUI thread; called there, it takes a completion instead";

using ClearDone = std::move_only_function<void(std::expected<void, Error>)>;

void on_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the completion that start_clearing allocated, so it is freed on every path, even if
  // it throws.
  std::unique_ptr<ClearDone> done(static_cast<ClearDone*>(data));
  GError* error = nullptr;
  std::expected<void, Error> outcome;
  if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                &error)) {
    outcome = std::unexpected(error != nullptr ? std::string(error->message)
                                               : std::string(kClearingFailedText));
  }
  // Frees the error only after its message was copied; a null error is fine here.
  g_clear_error(&error);
  (*done)(std::move(outcome));
}

// Completion of one clearing, for a thread that waits for it.
struct ClearWait {
  std::mutex mutex;
  std::condition_variable done_cv;
  // Empty until the engine has answered, which tells no answer yet from an answer that reports
  // success.
  std::optional<std::expected<void, Error>> outcome;
};

// The time span 0 means data of any age. All windows are made in the same web context, so this
// clears the data of the others as well.
void start_clearing(WindowState& state, ClearDone done) {
  WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(state.webview);
  webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
                                    guarded<on_cleared>, new ClearDone(std::move(done)));
}

}  // namespace

// The completion runs exactly here, before the return, when the window is closed; otherwise it
// runs later on the GUI thread.
void WebviewWindow::clear_all_browsing_data(const GuiToken& token, ClearDone done) const {
  auto state = live(token, *this);
  if (!state) {
    done(std::unexpected(window_closed_text(label_)));
    return;
  }
  start_clearing(*state, std::move(done));
}

std::expected<void, Error> WebviewWindow::clear_all_browsing_data() const {
  // Waiting here would need the loop run inside whatever called: page
  // messages, jobs and window destruction would all run within it.
  detail::refuse_to_wait_on_gui_thread(kWaitOnGuiThreadLine);
  // Shared with the completion, because that still notifies after unlocking, when the waiting
  // thread may already have returned.
  auto wait = std::make_shared<ClearWait>();
  // This waits only until the clearing has started. A closed window returns its error here, before
  // the wait below, which nothing would ever end.
  TRELLIS_TRY_VOID(with_live_state(*this, [wait](WindowState& state) {
    start_clearing(state, [wait](std::expected<void, Error> outcome) {
      {
        std::lock_guard lock(wait->mutex);
        wait->outcome = std::move(outcome);
      }
      wait->done_cv.notify_all();
    });
  }));
  std::unique_lock lock(wait->mutex);
  // The predicate also covers an answer that came before the wait began. There is no time limit.
  wait->done_cv.wait(lock, [&] { return wait->outcome.has_value(); });
  return std::move(*wait->outcome);
}

// fn is done when this returns. It must not keep the view pointer, which is not protected against
// the window being destroyed later.
std::expected<void, Error> WebviewWindow::run_on_native_webview(
    std::move_only_function<void(WebKitWebView*)> fn) const {
  return with_live_state(*this, [&fn](WindowState& state) { fn(state.webview); });
}

// The builder lives in this frame and is lent to the GUI thread, which is done with it before the
// call returns.
std::expected<WebviewWindow, Error> build_webview_window(WindowBuilder builder) {
  return run_on_gui_flat(
      [&builder](const GuiToken& token) { return create_window(token, builder); });
}

std::optional<WebviewWindow> get_webview_window(std::string_view label) {
  auto state = find_state(label);
  if (!state) return std::nullopt;
  return WebviewWindow(state->label, state);
}

// A snapshot taken under the lock; its handles do not keep the windows open.
std::vector<WebviewWindow> webview_windows() {
  auto& rt = Runtime::get();
  std::lock_guard lock(rt.windows_mutex);
  std::vector<WebviewWindow> out;
  for (const auto& [label, state] : rt.windows) out.emplace_back(label, state);
  return out;
}

// The listener is added on the GUI thread, so it misses events sent before that job runs. If the
// window closes first, the listener is dropped even though the call succeeded.
std::expected<void, Error> add_window_event_listener(
    const WebviewWindow& window, std::function<void(const WindowEvent&)> listener) {
  if (!window.is_alive()) return std::unexpected(window_closed_text(window.label()));
  const bool queued = post([window, listener = std::move(listener)](GuiToken token) mutable {
    if (auto state = live(token, window)) state->listeners.push_back(std::move(listener));
  });
  if (!queued) return std::unexpected(std::string(kLoopGoneText));
  return {};
}

void destroy_all_windows(const GuiToken&) {
  // Walks a copy, since each destruction runs on_destroy, which takes the lock and erases from the
  // map.
  for (const auto& window : webview_windows()) {
    // Looked up anew because a Destroyed listener may have closed further windows, and a state is
    // in the map before it has a window.
    if (auto state = find_state(window.label()); state && state->window != nullptr) {
      gtk_widget_destroy(GTK_WIDGET(state->window));
    }
  }
}

}  // namespace trellis

// The framework's own command groups, called as "plugin:<group>|<command>".
// The event group is complete; the others serve the queries that map
// directly onto GTK, WebKit and GLib state, and answer any other command
// "Command {} not found".
#include <filesystem>
#include <unordered_map>

#include "internal.h"
#include "trellis/catch_all.h"
#include "trellis/try.h"
#include "trellis/version.h"

namespace trellis {
namespace {

using nlohmann::json;
using Reply = std::expected<json, std::string>;
using Handler = Reply (*)(const GuiToken&, Invoke&);

// Compact JSON, with invalid UTF-8 replaced rather than thrown on.
std::string json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- events ---------------------------------------------------------------

std::shared_ptr<WindowState> caller_state(const GuiToken& token, const Invoke& invoke) {
  // Yields null both for a state that is gone and for one marked destroyed, so callers have a
  // single test to make.
  auto state = invoke.window().state(token);
  return state && !state->destroyed ? state : nullptr;
}

Reply event_listen(const GuiToken& token, Invoke& invoke) {
  TRELLIS_TRY(event, ipc_string_arg(invoke, "event"));
  TRELLIS_TRY(handler, ipc_whole_number_arg(invoke, "handler"));
  auto state = caller_state(token, invoke);
  if (!state) return std::unexpected(window_closed_text(invoke.window().label()));
  // One counter serves all windows, so two listeners do not share an id even when they belong to
  // different pages. The page gets the id back for event_unlisten, and deliver_event sends it
  // along with the callback number.
  const std::uint64_t id = Runtime::get().next_event_id++;
  state->page_listeners.push_back(PageListener{std::move(event), id, handler});
  return json(id);
}

// Searches the caller's own listeners only, and both the id and the event name must match. An
// unknown id or a closed window is no error: the answer is null as after a removal.
Reply event_unlisten(const GuiToken& token, Invoke& invoke) {
  TRELLIS_TRY(event, ipc_string_arg(invoke, "event"));
  TRELLIS_TRY(id, ipc_whole_number_arg(invoke, "eventId"));
  if (auto state = caller_state(token, invoke)) {
    std::erase_if(state->page_listeners, [&](const PageListener& listener) {
      return listener.event_id == id && listener.event == event;
    });
  }
  return json(nullptr);
}

Reply event_emit(const GuiToken& token, Invoke& invoke) {
  TRELLIS_TRY(event, ipc_string_arg(invoke, "event"));
  TRELLIS_TRY(payload, read_opt_json_arg(invoke.arg_source(), "payload"));
  // An absent payload is delivered as JSON null, so listeners receive a value either way.
  const json value = payload.value_or(json(nullptr));
  // The payload goes along in two forms: text to be placed in the pages' script, and the value for
  // native listeners.
  deliver_event(token, event, json_text(value), value, nullptr);
  return json(nullptr);
}

Reply event_emit_to(const GuiToken& token, Invoke& invoke) {
  TRELLIS_TRY(target, ipc_string_arg(invoke, "target"));
  TRELLIS_TRY(event, ipc_string_arg(invoke, "event"));
  TRELLIS_TRY(payload, read_opt_json_arg(invoke.arg_source(), "payload"));
  const json value = payload.value_or(json(nullptr));
  // The pointer to the local target is used only during this call. Naming a label also means that
  // native listeners are not told.
  deliver_event(token, event, json_text(value), value, &target);
  return json(nullptr);
}

// ---- app ------------------------------------------------------------------

Reply app_version(const GuiToken&, Invoke&) {
  return json(Runtime::get().context->config.version);
}
Reply app_name(const GuiToken&, Invoke&) {
  return json(Runtime::get().context->config.product_name);
}
Reply app_identifier(const GuiToken&, Invoke&) {
  return json(Runtime::get().context->config.identifier);
}
Reply app_trellis_version(const GuiToken&, Invoke&) {
  return json(std::string(kTrellisVersion));
}
Reply app_supports_multiple_windows(const GuiToken&, Invoke&) {
  return json(true);
}

// ---- window and webview ---------------------------------------------------

// The window a query is about: the one named by `label`, else the caller's.
std::expected<std::shared_ptr<WindowState>, std::string> target_window(const GuiToken& token,
                                                                       const Invoke& invoke) {
  // A given label decides alone: when it names no live window the query fails, and does not fall
  // back to the caller's window.
  TRELLIS_TRY(label, ipc_opt_string_arg(invoke, "label"));
  if (label) {
    auto window = get_webview_window(*label);
    auto state = window ? window->state(token) : nullptr;
    if (!state || state->destroyed) return std::unexpected(window_closed_text(*label));
    return state;
  }
  auto state = caller_state(token, invoke);
  if (!state) return std::unexpected(window_closed_text(invoke.window().label()));
  return state;
}

using WindowQuery = json (*)(WindowState&);

// Makes a Handler out of a plain query function. The query is a template argument, so each
// instantiation is an ordinary function whose address fits the command table, and finding the
// window and reporting its absence is written once.
template <WindowQuery Query>
Reply window_query(const GuiToken& token, Invoke& invoke) {
  TRELLIS_TRY(state, target_window(token, invoke));
  return Query(*state);
}

// A GTK window has a GdkWindow only once it is realized. Before that no flag is set, so the state
// queries built on this answer false.
GdkWindowState gdk_state(WindowState& s) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(s.window));
  return native != nullptr ? gdk_window_get_state(native) : GdkWindowState(0);
}

// GTK and GDK measure in logical units; the queries below multiply by this factor to answer in
// device pixels.
int scale(WindowState& s) {
  return gtk_widget_get_scale_factor(GTK_WIDGET(s.window));
}

json position(int x, int y) {
  return json{{"x", x}, {"y", y}};
}
json size(int width, int height) {
  return json{{"width", width}, {"height", height}};
}

// Sizes and positions are scaled by the monitor's own factor: a geometry of 1920 by 1080 at factor
// 2 is reported as 3840 by 2160. No monitor gives JSON null, which lets callers pass on a failed
// lookup untested.
json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int factor = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return json{{"name", model != nullptr ? json(model) : json(nullptr)},
              {"size", size(geometry.width * factor, geometry.height * factor)},
              {"position", position(geometry.x * factor, geometry.y * factor)},
              {"workArea",
               {{"position", position(work.x * factor, work.y * factor)},
                {"size", size(work.width * factor, work.height * factor)}}},
              {"scaleFactor", factor}};
}

json q_scale_factor(WindowState& s) {
  return scale(s);
}
// The origin of the webview's GdkWindow on the screen, without the decorations that
// q_outer_position counts in. Before the webview is realized the answer is 0, 0.
json q_inner_position(WindowState& s) {
  int x = 0, y = 0;
  if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(s.webview)))
    gdk_window_get_origin(native, &x, &y);
  return position(x * scale(s), y * scale(s));
}
// The window with its decorations, in screen pixels; empty while unmapped.
GdkRectangle frame_extents(WindowState& s) {
  GdkRectangle frame{0, 0, 0, 0};
  if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(s.window)))
    gdk_window_get_frame_extents(native, &frame);
  return frame;
}
json q_outer_position(WindowState& s) {
  const GdkRectangle frame = frame_extents(s);
  return position(frame.x * scale(s), frame.y * scale(s));
}
// Measures the webview's allocation, not the whole window, which is why the table can use the same
// query for "webview_size".
json q_inner_size(WindowState& s) {
  return size(gtk_widget_get_allocated_width(GTK_WIDGET(s.webview)) * scale(s),
              gtk_widget_get_allocated_height(GTK_WIDGET(s.webview)) * scale(s));
}
json q_outer_size(WindowState& s) {
  const GdkRectangle frame = frame_extents(s);
  return size(frame.width * scale(s), frame.height * scale(s));
}
json q_is_fullscreen(WindowState& s) {
  return (gdk_state(s) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}
json q_is_minimized(WindowState& s) {
  return (gdk_state(s) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}
json q_is_maximized(WindowState& s) {
  return (gdk_state(s) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}
json q_is_always_on_top(WindowState& s) {
  return (gdk_state(s) & GDK_WINDOW_STATE_ABOVE) != 0;
}
json q_is_focused(WindowState& s) {
  return gtk_window_is_active(s.window) != FALSE;
}
json q_is_decorated(WindowState& s) {
  return gtk_window_get_decorated(s.window) != FALSE;
}
json q_is_resizable(WindowState& s) {
  return gtk_window_get_resizable(s.window) != FALSE;
}
// Answered from the resizable flag, the same condition q_toggle_maximize tests before it acts, so
// the two must change together.
json q_is_maximizable(WindowState& s) {
  return gtk_window_get_resizable(s.window) != FALSE;
}
// A constant: no property of the window is consulted.
json q_is_minimizable(WindowState&) {
  return true;
}
json q_is_closable(WindowState& s) {
  return gtk_window_get_deletable(s.window) != FALSE;
}
// Reflects GTK's visible flag, not what the user can see: a minimized or covered window still
// counts as visible.
json q_is_visible(WindowState& s) {
  return gtk_widget_is_visible(GTK_WIDGET(s.window)) != FALSE;
}
json q_is_enabled(WindowState& s) {
  return gtk_widget_is_sensitive(GTK_WIDGET(s.window)) != FALSE;
}
json q_title(WindowState& s) {
  // An untitled window has a null title, from which a std::string must not be built.
  const char* title = gtk_window_get_title(s.window);
  return std::string(title != nullptr ? title : "");
}
// A window that is not yet realized is on no monitor, and the answer is then null.
json q_current_monitor(WindowState& s) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(s.window));
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(s.window));
  return monitor_json(native != nullptr ? gdk_display_get_monitor_at_window(display, native)
                                        : nullptr);
}
json q_primary_monitor(WindowState& s) {
  return monitor_json(
      gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(s.window))));
}
json q_available_monitors(WindowState& s) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(s.window));
  json out = json::array();
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  }
  return out;
}
json q_cursor_position(WindowState& s) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(s.window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  int x = 0, y = 0;
  // Without a seat or a pointer device the coordinates keep their initial 0, 0.
  if (GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr) {
    gdk_device_get_position(pointer, nullptr, &x, &y);
  }
  return position(x * scale(s), y * scale(s));
}
json q_theme(WindowState& s) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(s.window));
  gboolean prefer_dark = FALSE;
  char* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  // g_object_get hands over a fresh copy of the string, which this pointer frees.
  GCharPtr name(theme_name);
  // Either the preference or the theme's name is enough. The search is case-sensitive, hence the
  // two spellings: "Adwaita-dark" matches the first and "Arc-Dark" the second.
  const bool dark = prefer_dark ||
                    (name && std::string_view(name.get()).find("dark") != std::string_view::npos) ||
                    (name && std::string_view(name.get()).find("Dark") != std::string_view::npos);
  return dark ? "dark" : "light";
}
json q_toggle_maximize(WindowState& s) {
  // A window of fixed size is left as it is, and the reply is null all the same. The calls only
  // ask the window manager, so the maximized state may change after the reply.
  if (gtk_window_get_resizable(s.window)) {
    if (gtk_window_is_maximized(s.window)) {
      gtk_window_unmaximize(s.window);
    } else {
      gtk_window_maximize(s.window);
    }
  }
  return nullptr;
}
json q_webview_position(WindowState& s) {
  int x = 0, y = 0;
  // Maps the webview's top left corner into the window, so the result is relative to the window
  // and not to the screen as in q_inner_position. If the widgets are not realized, nothing is
  // stored and 0, 0 remains.
  gtk_widget_translate_coordinates(GTK_WIDGET(s.webview), GTK_WIDGET(s.window), 0, 0, &x, &y);
  return position(x * scale(s), y * scale(s));
}

Reply window_get_all(const GuiToken&, Invoke&) {
  json labels = json::array();
  for (const auto& window : webview_windows()) labels.push_back(window.label());
  return labels;
}

// Finds the monitor that contains a point given in device pixels. A coordinate left out counts as
// 0, and a point outside all monitors gives null.
Reply window_monitor_from_point(const GuiToken& token, Invoke& invoke) {
  TRELLIS_TRY(x, ipc_opt_number_arg(invoke, "x"));
  TRELLIS_TRY(y, ipc_opt_number_arg(invoke, "y"));
  TRELLIS_TRY(state, target_window(token, invoke));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(state->window));
  const int factor = scale(*state);
  // Monitor geometry is in logical units, so the point is divided first: at factor 2, an x of 3841
  // becomes 1920.
  const int px = static_cast<int>(x.value_or(0) / factor),
            py = static_cast<int>(y.value_or(0) / factor);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // The right and bottom edges are excluded: a monitor at 0 with width 1920 covers 0 to 1919,
    // and 1920 falls to its neighbour.
    if (px >= area.x && px < area.x + area.width && py >= area.y && py < area.y + area.height) {
      return monitor_json(monitor);
    }
  }
  return json(nullptr);
}

Reply webview_get_all(const GuiToken&, Invoke&) {
  json out = json::array();
  // A window and its webview go by the same label, so both members are filled from it.
  for (const auto& window : webview_windows()) {
    out.push_back(json{{"label", window.label()}, {"windowLabel", window.label()}});
  }
  return out;
}

// ---- path -----------------------------------------------------------------

namespace fs = std::filesystem;

// Gives the whole list or an error that names the key: the first item that is not a string ends
// the reading. An empty array is accepted and gives an empty list.
std::expected<std::vector<std::string>, std::string> string_list_arg(const Invoke& invoke,
                                                                     std::string_view key) {
  TRELLIS_TRY(value, read_opt_json_arg(invoke.arg_source(), key));
  if (!value) {
    return std::unexpected(
        invalid_args_text(key, invoke.command(), missing_key_text(invoke.command(), key)));
  }
  constexpr std::string_view kExpected = "a sequence of strings";
  if (!value->is_array()) {
    return std::unexpected(
        invalid_args_text(key, invoke.command(), type_error_text(*value, kExpected)));
  }
  std::vector<std::string> out;
  for (const auto& item : *value) {
    if (!item.is_string()) {
      return std::unexpected(
          invalid_args_text(key, invoke.command(), type_error_text(item, kExpected)));
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Works on the text alone: the disk is not consulted and symbolic links are not followed.
// "a/b/../c/" becomes "a/c/" and then "a/c".
std::string normalized(const fs::path& path) {
  auto text = path.lexically_normal().string();
  // An empty path stays empty when normalized, so joining no parts answers ".".
  if (text.empty()) return ".";
  // The length test keeps the root: "/" must not lose its only character.
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

Reply path_join(const GuiToken&, Invoke& invoke) {
  TRELLIS_TRY(parts, string_list_arg(invoke, "paths"));
  fs::path out;
  // An absolute part discards what came before it: "a", "/b" gives "/b", while "a", "..", "c"
  // gives "c".
  for (const auto& part : parts) out /= fs::path(part);
  return json(normalized(out));
}

Reply path_resolve(const GuiToken&, Invoke& invoke) {
  TRELLIS_TRY(parts, string_list_arg(invoke, "paths"));
  std::error_code error;
  // The overload with an error code does not throw when the working directory cannot be read, for
  // instance because it was deleted. The parts are then applied as in path_join, so relative ones
  // end up under that directory.
  fs::path out = fs::current_path(error);
  if (error) return std::unexpected(error.message());
  for (const auto& part : parts) out /= fs::path(part);
  return json(normalized(out));
}

Reply path_normalize(const GuiToken&, Invoke& invoke) {
  TRELLIS_TRY(path, ipc_string_arg(invoke, "path"));
  return json(normalized(path));
}

Reply path_dirname(const GuiToken&, Invoke& invoke) {
  TRELLIS_TRY(path, ipc_string_arg(invoke, "path"));
  const fs::path p = fs::path(path).lexically_normal();
  // With a trailing slash the file name is empty and the first parent only removes the slash.
  // "/a/b/" goes to "/a/b" and then "/a", the same answer as for "/a/b".
  const fs::path parent = p.filename().empty() ? p.parent_path().parent_path() : p.parent_path();
  // A bare name such as "file" has an empty parent, and the root is its own parent; both are
  // reported as errors.
  if (parent.empty() || parent == p)
    return std::unexpected(std::string("path has no parent directory"));
  return json(parent.string());
}

Reply path_extname(const GuiToken&, Invoke& invoke) {
  TRELLIS_TRY(path, ipc_string_arg(invoke, "path"));
  const auto ext = fs::path(path).extension().string();
  // The extension includes its dot, so a size below 2 covers both no extension and a name ending
  // in a dot. "a.tar.gz" answers "gz", and ".profile" counts as having none.
  if (ext.size() < 2) return std::unexpected(std::string("path has no extension"));
  return json(ext.substr(1));
}

Reply path_basename(const GuiToken&, Invoke& invoke) {
  TRELLIS_TRY(path, ipc_string_arg(invoke, "path"));
  TRELLIS_TRY(ext, ipc_opt_string_arg(invoke, "ext"));
  fs::path p(path);
  // Drops a trailing slash, so "a/b/" answers "b". The root still has no name afterwards and is
  // refused below.
  if (p.filename().empty()) p = p.parent_path();
  std::string name = p.filename().string();
  if (name.empty()) return std::unexpected(std::string("path has no file name"));
  // The suffix is compared as plain text: "a.txt" loses ".txt" to give "a", but with "txt" it
  // gives "a.". The name must be longer than the suffix, so ".txt" without ".txt" stays whole
  // instead of becoming empty.
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
    name.resize(name.size() - ext->size());
  }
  return json(name);
}

Reply path_is_absolute(const GuiToken&, Invoke& invoke) {
  TRELLIS_TRY(path, ipc_string_arg(invoke, "path"));
  return json(fs::path(path).is_absolute());
}

// Maps a directory name used by the page to a path, without checking that it exists. The names
// that start with "app" add the application's identifier, which keeps one application's files
// apart from another's. Names are matched exactly, case included.
std::optional<fs::path> base_directory(std::string_view name) {
  const auto& identifier = Runtime::get().context->config.identifier;
  auto special = [](GUserDirectory dir) -> std::optional<fs::path> {
    // GLib returns null for a user directory that is not configured. The caller then sees the same
    // empty result as for a name that is not in the list.
    const char* path = g_get_user_special_dir(dir);
    if (path == nullptr) return std::nullopt;
    return fs::path(path);
  };
  if (name == "home") return fs::path(g_get_home_dir());
  if (name == "cache") return fs::path(g_get_user_cache_dir());
  if (name == "config") return fs::path(g_get_user_config_dir());
  if (name == "data" || name == "localData") return fs::path(g_get_user_data_dir());
  if (name == "runtime") return fs::path(g_get_user_runtime_dir());
  if (name == "temp") return fs::path(g_get_tmp_dir());
  if (name == "appCache") return fs::path(g_get_user_cache_dir()) / identifier;
  if (name == "appConfig") return fs::path(g_get_user_config_dir()) / identifier;
  if (name == "appData" || name == "appLocalData")
    return fs::path(g_get_user_data_dir()) / identifier;
  if (name == "appLog") return fs::path(g_get_user_data_dir()) / identifier / "logs";
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "audio") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "picture") return special(G_USER_DIRECTORY_PICTURES);
  if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "template") return special(G_USER_DIRECTORY_TEMPLATES);
  if (name == "video") return special(G_USER_DIRECTORY_VIDEOS);
  return std::nullopt;
}

Reply path_resolve_directory(const GuiToken&, Invoke& invoke) {
  TRELLIS_TRY(directory, ipc_string_arg(invoke, "directory"));
  TRELLIS_TRY(path, ipc_opt_string_arg(invoke, "path"));
  auto base = base_directory(directory);
  if (!base) return std::unexpected("unknown directory " + directory);
  if (path) {
    // An absolute path has to be refused before the join, since appending one would replace the
    // base instead of extending it.
    const fs::path rel(*path);
    // The result stays inside the base directory.
    if (rel.is_absolute()) return std::unexpected(std::string("path must be relative"));
    // After normalizing, a ".." remains only where the path climbs above its start: "a/../b"
    // becomes "b" and passes, while "a/../../b" becomes "../b" and is refused.
    for (const auto& part : rel.lexically_normal()) {
      if (part == "..") return std::unexpected(std::string("path must not leave the directory"));
    }
    *base /= rel;
  }
  return json(normalized(*base));
}

// ---- the table ------------------------------------------------------------

struct Group {
  // The keys are views, so they must refer to text that lives as long as the table; the string
  // literals used below do.
  std::unordered_map<std::string_view, Handler> commands;
};

const std::unordered_map<std::string_view, Group>& groups() {
  // Built on the first call and not changed afterwards. A group listed with no commands still
  // counts as known: "plugin:menu|x" is answered with a missing command, not a missing plugin.
  static const std::unordered_map<std::string_view, Group> table = {
      {"event",
       {{{"listen", event_listen},
         {"unlisten", event_unlisten},
         {"emit", event_emit},
         {"emit_to", event_emit_to}}}},
      {"app",
       {{{"version", app_version},
         {"name", app_name},
         {"identifier", app_identifier},
         {"trellis_version", app_trellis_version},
         {"supports_multiple_windows", app_supports_multiple_windows}}}},
      {"window",
       {{{"get_all_windows", window_get_all},
         {"scale_factor", window_query<q_scale_factor>},
         {"inner_position", window_query<q_inner_position>},
         {"outer_position", window_query<q_outer_position>},
         {"inner_size", window_query<q_inner_size>},
         {"outer_size", window_query<q_outer_size>},
         {"is_fullscreen", window_query<q_is_fullscreen>},
         {"is_minimized", window_query<q_is_minimized>},
         {"is_maximized", window_query<q_is_maximized>},
         {"is_focused", window_query<q_is_focused>},
         {"is_decorated", window_query<q_is_decorated>},
         {"is_resizable", window_query<q_is_resizable>},
         {"is_maximizable", window_query<q_is_maximizable>},
         {"is_minimizable", window_query<q_is_minimizable>},
         {"is_closable", window_query<q_is_closable>},
         {"is_visible", window_query<q_is_visible>},
         {"is_enabled", window_query<q_is_enabled>},
         {"title", window_query<q_title>},
         {"current_monitor", window_query<q_current_monitor>},
         {"primary_monitor", window_query<q_primary_monitor>},
         {"available_monitors", window_query<q_available_monitors>},
         {"monitor_from_point", window_monitor_from_point},
         {"cursor_position", window_query<q_cursor_position>},
         {"theme", window_query<q_theme>},
         {"is_always_on_top", window_query<q_is_always_on_top>},
         {"internal_toggle_maximize", window_query<q_toggle_maximize>}}}},
      {"webview",
       {{{"get_all_webviews", webview_get_all},
         {"webview_position", window_query<q_webview_position>},
         {"webview_size", window_query<q_inner_size>}}}},
      {"path",
       {{{"join", path_join},
         {"resolve", path_resolve},
         {"normalize", path_normalize},
         {"dirname", path_dirname},
         {"extname", path_extname},
         {"basename", path_basename},
         {"is_absolute", path_is_absolute},
         {"resolve_directory", path_resolve_directory}}}},
      {"resources", {}},
      {"image", {}},
      {"menu", {}},
  };
  return table;
}

}  // namespace

void dispatch_core(const GuiToken& token, Invoke invoke) {
  // Views into the invoke's own name: it stays where it is until the
  // handler runs.
  std::string_view rest(invoke.command());
  // The name must begin with this prefix, since removing more than the view holds is undefined.
  // The dispatch function in bridge.cpp tests for it before calling.
  rest.remove_prefix(std::string_view("plugin:").size());
  // Splits at the first bar: "plugin:app|version" gives "app" and "version". Without a bar the
  // whole rest is the group and the command is empty, which no group contains.
  const auto bar = rest.find('|');
  const auto group = rest.substr(0, bar);
  const auto command = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  const auto& table = groups();
  const auto g = table.find(group);
  if (g == table.end()) {
    invoke.reject(plugin_not_found_text(group));
    return;
  }
  const auto c = g->second.commands.find(command);
  if (c == g->second.commands.end()) {
    invoke.reject(command_not_found_text(command));
    return;
  }
  // Handlers return their result and do not answer the call themselves; the one answer is given
  // below. An exception is turned into an error result, so the page is told its text as with any
  // other failure.
  Reply reply = catch_all(
      [&] { return c->second(token, invoke); },
      [](std::string_view error) -> Reply { return std::unexpected(std::string(error)); });
  if (reply) {
    invoke.resolve(*reply);
  } else {
    invoke.reject(reply.error());
  }
}

// Hands an event to the listening pages and, unless a label narrows it to one window, to the
// native listeners. The two payload arguments must hold the same value, since pages get the text
// and native listeners the parsed form.
void deliver_event(const GuiToken&, std::string_view event, std::string_view payload_json,
                   const json& payload, const std::string* only_label) {
  auto& rt = Runtime::get();
  const std::string name_json = json_text(json(std::string(event)));
  for (const auto& window : webview_windows()) {
    if (only_label != nullptr && window.label() != *only_label) continue;
    auto state = window.state(GuiTokenAccess::make());
    if (!state || state->destroyed) continue;
    // Collects a pair of callback and event id for each matching listener, so one script call
    // serves the whole page. A listener with callback 7 and id 3 gives [[7,3]].
    json targets = json::array();
    for (const auto& listener : state->page_listeners) {
      if (listener.event == event)
        targets.push_back(json::array({listener.callback, listener.event_id}));
    }
    // A page with no listener for this event is not made to run a script.
    if (targets.empty()) continue;
    // The test before the call makes the script do nothing in a document that has not defined the
    // function. The arguments are JSON texts, which are valid JavaScript expressions, so quotes in
    // an event name or payload arrive escaped.
    std::string script = "window.__TRELLIS_DELIVER__&&window.__TRELLIS_DELIVER__(";
    script.append(targets.dump())
        .append(",")
        .append(name_json)
        .append(",")
        .append(payload_json)
        .append(")");
    // No callback is passed, so the result of the script is not awaited and an error thrown in the
    // page is not reported here.
    webkit_web_view_evaluate_javascript(state->webview, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  if (only_label != nullptr) return;
  const auto [first, last] = rt.native_listeners.equal_range(event);
  // Copied before any is called, so no iterator into the shared map is held while listener code
  // runs, and each function stays alive during its own call.
  std::vector<std::function<void(const json&)>> listeners;
  for (auto it = first; it != last; ++it) listeners.push_back(it->second);
  for (auto& listener : listeners) {
    // Each listener is guarded separately, so one that throws does not keep the others from the
    // event.
    catch_all([&] { listener(payload); },
              [](std::string_view error) {
                std::fprintf(stderr, "trellis: an event listener failed: %.*s\n",
                             static_cast<int>(error.size()), error.data());
              });
  }
}

std::expected<void, Error> emit(std::string_view event, const nlohmann::ordered_json& payload) {
  // Handed to the pages at once: a reply that follows must not overtake it.
  if (auto token = GuiToken::here()) {
    // The text is written from the ordered payload, so pages see the members in the order they
    // were added. The conversion to json sorts them by key for native listeners: "b", "a" arrives
    // there as "a", "b".
    deliver_event(*token, event, payload.dump(-1, ' ', false, json::error_handler_t::replace),
                  json(payload), nullptr);
    return {};
  }
  // On another thread the job takes its own copies, because the caller's event and payload may be
  // gone by the time it runs.
  const bool queued = post([event = std::string(event),
                            text = payload.dump(-1, ' ', false, json::error_handler_t::replace),
                            native = json(payload)](GuiToken token) {
    deliver_event(token, event, text, native, nullptr);
  });
  // Success on this path means that the event was queued, not that a listener has seen it.
  if (!queued) return std::unexpected(std::string(kLoopGoneText));
  return {};
}

void listen(std::string event, std::function<void(const json&)> listener) {
  // The map is changed in a job on the GUI thread, where deliver_event reads it, so no lock is
  // needed. The listener takes part from the moment that job has run. The lambda is mutable so
  // that the captured name and function can be moved on instead of copied.
  post([event = std::move(event), listener = std::move(listener)](GuiToken) mutable {
    Runtime::get().native_listeners.emplace(std::move(event), std::move(listener));
  });
}

}  // namespace trellis

// The permission model as constant data: the application's own page
// commands, the framework's nine core command groups with their default
// sets, and the one capability that grants them. The context build walks
// these tables; adding a command touches one row.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "pelmo/build_settings.h"

namespace pelmo {

// The reserved key of the application's own manifest. Its presence is what
// makes the framework check the application's own commands too.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";
inline constexpr std::string_view kCoreManifestKey = "core";
inline constexpr std::string_view kCoreManifestPrefix = "core:";
inline constexpr std::string_view kDefaultSetIdentifier = "default";
inline constexpr std::string_view kAllowPrefix = "allow-";
inline constexpr std::string_view kDenyPrefix = "deny-";

// The page commands of the application, in byte order. The three kesto_
// commands have no handler but keep their permissions and table entries.
inline constexpr std::array<std::string_view, 20> kOwnCommands = {
    "kesto_devtools",
    "kesto_private_window",
    "kesto_set_options",
    "pelmo_app_ready",
    "pelmo_gate_open",
    "pelmo_gate_show",
    "pelmo_open_app_window",
    "pelmo_open_window",
    "pelmo_signin_forget",
    "pelmo_signin_forget_here",
    "pelmo_signin_mint",
    "pelmo_signin_share",
    "pelmo_signin_state",
    "pelmo_update_begin",
    "pelmo_update_chunk",
    "pelmo_update_install",
    "pelmo_window_ctl",
    "tts_available",
    "tts_speak",
    "tts_stop",
};

// One core command group of the framework. `commands` is in byte order;
// `default_set` is in the set's own order and names each member by the
// command whose allow permission it is.
struct CoreGroup {
  std::string_view name;
  std::span<const std::string_view> commands;
  std::span<const std::string_view> default_set;
};

namespace core_tables {

inline constexpr std::string_view kAppCommands[] = {
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "fetch_data_store_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "set_app_theme",
    "set_dock_visibility",
    "supports_multiple_windows",
    "trellis_version",
    "version",
};
inline constexpr std::string_view kAppDefault[] = {
    "version",         "name",
    "trellis_version", "identifier",
    "bundle_type",     "register_listener",
    "remove_listener", "supports_multiple_windows",
};

inline constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
inline constexpr std::string_view kEventDefault[] = {"listen", "unlisten", "emit", "emit_to"};

inline constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba",
                                                      "size"};
inline constexpr std::string_view kImageDefault[] = {"new", "from_bytes", "from_path", "rgba",
                                                     "size"};

inline constexpr std::string_view kMenuCommands[] = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};
inline constexpr std::string_view kMenuDefault[] = {
    "new",
    "append",
    "prepend",
    "insert",
    "remove",
    "remove_at",
    "items",
    "get",
    "popup",
    "create_default",
    "set_as_app_menu",
    "set_as_window_menu",
    "text",
    "set_text",
    "is_enabled",
    "set_enabled",
    "set_accelerator",
    "set_as_windows_menu_for_nsapp",
    "set_as_help_menu_for_nsapp",
    "is_checked",
    "set_checked",
    "set_icon",
};

inline constexpr std::string_view kPathCommands[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory",
};
inline constexpr std::string_view kPathDefault[] = {
    "resolve_directory", "resolve", "normalize", "join",
    "dirname",           "extname", "basename",  "is_absolute",
};

inline constexpr std::string_view kResourcesCommands[] = {"close"};
inline constexpr std::string_view kResourcesDefault[] = {"close"};

inline constexpr std::string_view kTrayCommands[] = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
};
inline constexpr std::string_view kTrayDefault[] = {
    "new",
    "get_by_id",
    "remove_by_id",
    "set_icon",
    "set_menu",
    "set_tooltip",
    "set_title",
    "set_visible",
    "set_temp_dir_path",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_show_menu_on_left_click",
};

inline constexpr std::string_view kWebviewCommands[] = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};
inline constexpr std::string_view kWebviewDefault[] = {
    "get_all_webviews",
    "webview_position",
    "webview_size",
    "internal_toggle_devtools",
};

inline constexpr std::string_view kWindowCommands[] = {
    "activity_name",
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "request_user_attention",
    "scale_factor",
    "scene_identifier",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "theme",
    "title",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
// Only queries of window state, plus internal_toggle_maximize: pages change
// windows through pelmo_window_ctl instead.
inline constexpr std::string_view kWindowDefault[] = {
    "get_all_windows",    "scale_factor",
    "inner_position",     "outer_position",
    "inner_size",         "outer_size",
    "is_fullscreen",      "is_minimized",
    "is_maximized",       "is_focused",
    "is_decorated",       "is_resizable",
    "is_maximizable",     "is_minimizable",
    "is_closable",        "is_visible",
    "is_enabled",         "title",
    "current_monitor",    "primary_monitor",
    "monitor_from_point", "available_monitors",
    "cursor_position",    "theme",
    "is_always_on_top",   "activity_name",
    "scene_identifier",   "internal_toggle_maximize",
};

}  // namespace core_tables

// The nine groups in the byte order of their manifest keys.
inline constexpr std::array<CoreGroup, 9> kCoreGroups = {{
    {"app", core_tables::kAppCommands, core_tables::kAppDefault},
    {"event", core_tables::kEventCommands, core_tables::kEventDefault},
    {"image", core_tables::kImageCommands, core_tables::kImageDefault},
    {"menu", core_tables::kMenuCommands, core_tables::kMenuDefault},
    {"path", core_tables::kPathCommands, core_tables::kPathDefault},
    {"resources", core_tables::kResourcesCommands, core_tables::kResourcesDefault},
    {"tray", core_tables::kTrayCommands, core_tables::kTrayDefault},
    {"webview", core_tables::kWebviewCommands, core_tables::kWebviewDefault},
    {"window", core_tables::kWindowCommands, core_tables::kWindowDefault},
}};

// The members of the "core" manifest's default set, in the set's order.
inline constexpr std::array<std::string_view, 9> kCoreDefaultSet = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

namespace detail {

// Joins constant texts into one constant text, so that the capability's
// origin patterns are data like everything else here.
template <const std::string_view&... Parts>
struct JoinedText {
  static constexpr auto kStorage = [] {
    std::array<char, (Parts.size() + ... + 0)> out{};
    auto it = out.begin();
    ((it = std::ranges::copy(Parts, it).out), ...);
    return out;
  }();
  static constexpr std::string_view kValue{kStorage.data(), kStorage.size()};
};

inline constexpr std::string_view kHttpsScheme = "https://";
inline constexpr std::string_view kAnySubdomain = "https://*.";

}  // namespace detail

// The application's one capability: what it grants, to which windows, for
// which page origins. Only its resolution into the command table is kept.
struct Capability {
  // Permission references; a bare one names a permission of the
  // application's own manifest.
  std::span<const std::string_view> permissions;
  std::span<const std::string_view> window_patterns;
  bool local_origin;
  std::span<const std::string_view> remote_origin_patterns;
};

namespace capability_tables {

inline constexpr std::string_view kPermissions[] = {
    "core:default",
    "allow-kesto-devtools",
    "allow-kesto-private-window",
    "allow-kesto-set-options",
    "allow-pelmo-app-ready",
    "allow-pelmo-gate-open",
    "allow-pelmo-gate-show",
    "allow-pelmo-open-app-window",
    "allow-pelmo-open-window",
    "allow-pelmo-signin-forget",
    "allow-pelmo-signin-forget-here",
    "allow-pelmo-signin-mint",
    "allow-pelmo-signin-share",
    "allow-pelmo-signin-state",
    "allow-pelmo-update-begin",
    "allow-pelmo-update-chunk",
    "allow-pelmo-update-install",
    "allow-pelmo-window-ctl",
    "allow-tts-available",
    "allow-tts-speak",
    "allow-tts-stop",
};

inline constexpr std::string_view kWindowPatterns[] = {"main", "pelmo-battle-*", "private-*"};

inline constexpr std::string_view kRemoteOriginPatterns[] = {
    detail::JoinedText<detail::kHttpsScheme, build::kAppHost>::kValue,
    detail::JoinedText<detail::kHttpsScheme, build::kSecondHost>::kValue,
    detail::JoinedText<detail::kAnySubdomain, build::kWebDomain>::kValue,
};

}  // namespace capability_tables

inline constexpr Capability kCapability = {
    capability_tables::kPermissions,
    capability_tables::kWindowPatterns,
    true,
    capability_tables::kRemoteOriginPatterns,
};

// Checks of the tables above that the compiler can make, so that a row
// typed out of order or a default-set member without its command never
// builds.
namespace detail {

constexpr bool names_sorted_and_unique(std::span<const std::string_view> names) {
  return std::ranges::adjacent_find(names, std::ranges::greater_equal{}) == names.end();
}

constexpr bool default_set_within(const CoreGroup& group) {
  for (const std::string_view member : group.default_set) {
    if (!std::ranges::binary_search(group.commands, member)) return false;
  }
  return true;
}

constexpr bool is_allow_reference_of(std::string_view reference, std::string_view command) {
  if (!reference.starts_with(kAllowPrefix)) return false;
  reference.remove_prefix(kAllowPrefix.size());
  return std::ranges::equal(reference, command,
                            [](char r, char c) { return r == (c == '_' ? '-' : c); });
}

constexpr bool capability_grants_every_own_command() {
  if (std::size(capability_tables::kPermissions) != kOwnCommands.size() + 1) return false;
  for (std::size_t i = 0; i < kOwnCommands.size(); ++i) {
    if (!is_allow_reference_of(capability_tables::kPermissions[i + 1], kOwnCommands[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace detail

static_assert(detail::names_sorted_and_unique(kOwnCommands));
static_assert(std::ranges::is_sorted(kCoreGroups, {}, &CoreGroup::name));
static_assert(std::ranges::all_of(kCoreGroups, [](const CoreGroup& g) {
  return detail::names_sorted_and_unique(g.commands) && detail::default_set_within(g);
}));
static_assert(detail::capability_grants_every_own_command());

}  // namespace pelmo

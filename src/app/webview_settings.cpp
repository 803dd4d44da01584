#include "app/webview_settings.h"

#include <memory>

#include "base/permission_rule.h"
#include "trellis/catch_all.h"

namespace pelmo {

void enable_webrtc_media(WebKitWebView* webview) {
  WebKitSettings* settings = webkit_web_view_get_settings(webview);
  if (settings == nullptr) return;
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
}

namespace {

PermissionKind kind_of(WebKitPermissionRequest* request) {
  const GType type = G_OBJECT_TYPE(request);
  if (g_type_is_a(type, webkit_geolocation_permission_request_get_type())) {
    return PermissionKind::kGeolocation;
  }
  if (g_type_is_a(type, webkit_user_media_permission_request_get_type())) {
    return PermissionKind::kUserMedia;
  }
  return PermissionKind::kOther;
}

void free_allowed_host(gpointer data, GClosure*) {
  delete static_cast<std::optional<std::string>*>(data);
}

}  // namespace

gboolean on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request,
                               gpointer allowed_host) {
  const auto& host = *static_cast<const std::optional<std::string>*>(allowed_host);
  const char* uri = webkit_web_view_get_uri(webview);
  std::optional<std::string_view> address;
  if (uri != nullptr) address = uri;
  // Out of memory while parsing: deny rather than let it cross GLib.
  const bool allow =
      trellis::catch_all([&] { return allow_permission(address, host, kind_of(request)); },
                         [](std::string_view) { return false; });
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void connect_permission_request(WebKitWebView* webview, std::optional<std::string> allowed_host) {
  auto copy = std::make_unique<std::optional<std::string>>(std::move(allowed_host));
  g_signal_connect_data(webview, "permission-request", G_CALLBACK(on_permission_request),
                        copy.release(), free_allowed_host, GConnectFlags{});
}

}  // namespace pelmo

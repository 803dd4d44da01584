// The main window's own webview tuning: media settings and the answer to
// its permission requests. Further windows keep WebKitGTK's defaults.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace pelmo {

// WebRTC and media streams on, nothing else changed.
void enable_webrtc_media(WebKitWebView* webview);

// Answers every "permission-request" of `webview` by `on_permission_request`
// for as long as the webview lives; the handler keeps its own copy of the
// allowed host.
void connect_permission_request(WebKitWebView* webview, std::optional<std::string> allowed_host);

// Decides at once and never asks the user; always TRUE, so no later handler
// or WebKit's default sees the request.
gboolean on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request,
                               gpointer allowed_host);

}  // namespace pelmo

// The main window's media settings on a real WebKitGTK web view under the
// platform's display. The page cannot show them here: this WebKitGTK is built
// without WebRTC, so RTCPeerConnection stays undefined whatever the setting.
#include "app/webview_settings.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace pelmo {
namespace {

class WebviewSettings : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  void SetUp() override {
    webview_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    g_object_ref_sink(webview_);
  }
  void TearDown() override { g_object_unref(webview_); }
  WebKitWebView* webview_ = nullptr;
};

TEST_F(WebviewSettings, TurnsOnWebrtcAndMediaStreamsOnly) {
  WebKitSettings* settings = webkit_web_view_get_settings(webview_);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  const gboolean javascript = webkit_settings_get_enable_javascript(settings);
  const gboolean media_source = webkit_settings_get_enable_mediasource(settings);
  ASSERT_FALSE(webkit_settings_get_enable_webrtc(settings));

  enable_webrtc_media(webview_);

  EXPECT_TRUE(webkit_settings_get_enable_webrtc(settings));
  EXPECT_TRUE(webkit_settings_get_enable_media_stream(settings));
  EXPECT_EQ(webkit_settings_get_enable_javascript(settings), javascript);
  EXPECT_EQ(webkit_settings_get_enable_mediasource(settings), media_source);
}

// The handler's copy of the allowed host lives exactly as long as the
// connection: disconnecting frees it (run under the sanitizer build, a leak
// or a double free shows here).
TEST_F(WebviewSettings, HandlerConnectedOnceAndReleasedWithTheConnection) {
  connect_permission_request(webview_, std::string("app.pelmo.ir"));
  const guint signal = g_signal_lookup("permission-request", WEBKIT_TYPE_WEB_VIEW);
  const gulong handler =
      g_signal_handler_find(webview_, G_SIGNAL_MATCH_ID, signal, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(handler, 0u);
  EXPECT_EQ(g_signal_handlers_disconnect_matched(webview_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                                 reinterpret_cast<gpointer>(&on_permission_request),
                                                 nullptr),
            1u);
}

}  // namespace
}  // namespace pelmo

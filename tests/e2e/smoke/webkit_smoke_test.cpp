// A WebKitGTK window on the platform's display: it goes through the hand-off
// page to a panel page over verified HTTPS, the page reports back through
// /report, and the window manager maximizes the window on request.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "standin_client.h"

namespace {

using namespace std::chrono_literals;
using pelmo::e2e::Report;
using pelmo::e2e::Standin;

constexpr auto kReportTimeout = 30s;
constexpr auto kWindowTimeout = 10s;

constexpr const char* kSmokePage = R"(<!doctype html>
<title>smoke</title>
<script>
  fetch('/report', {
    method: 'POST',
    body: JSON.stringify({
      href: location.href,
      secure: window.isSecureContext,
      cookie_visible: document.cookie.includes('pelmo_session'),
    }),
  });
</script>)";

// Runs the default main context until `done` holds or `timeout` passes.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // The tick makes sure each iteration returns soon, so the deadline is kept
  // even when nothing else happens.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return done();
}

struct WindowFixture {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string load_error;
  bool maximized = false;

  WindowFixture() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                    gpointer self) -> gboolean {
                       static_cast<WindowFixture*>(self)->load_error =
                           std::string(uri) + ": " + error->message;
                       return FALSE;
                     }),
                     this);
    g_signal_connect(view, "load-failed-with-tls-errors",
                     G_CALLBACK(+[](WebKitWebView*, gchar* uri, GTlsCertificate*,
                                    GTlsCertificateFlags flags, gpointer self) -> gboolean {
                       static_cast<WindowFixture*>(self)->load_error =
                           std::string(uri) + ": TLS errors " + std::to_string(flags);
                       return FALSE;
                     }),
                     this);
    g_signal_connect(
        window, "window-state-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
          static_cast<WindowFixture*>(self)->maximized =
              (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
          return FALSE;
        }),
        this);
    gtk_widget_show_all(window);
  }
  ~WindowFixture() { gtk_widget_destroy(window); }
  WindowFixture(const WindowFixture&) = delete;
  WindowFixture& operator=(const WindowFixture&) = delete;
};

class WebkitSmoke : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: DISPLAY=" << g_getenv("DISPLAY");
    // Off by default in this API; the platform must let it work, so the
    // smoke test runs with it.
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  }
  void SetUp() override { standin.reset(); }
  Standin standin = Standin::from_env();
};

TEST_F(WebkitSmoke, PanelPageLoadedThroughTheHandOffReportsBack) {
  standin.page("/app/smoke", kSmokePage);
  WindowFixture fixture;

  // Waiting blocks on the control API, so it runs beside the main loop.
  auto report = std::async(std::launch::async,
                           [standin = standin] { return standin.next_report(kReportTimeout); });
  webkit_web_view_load_uri(fixture.view,
                           "https://app.pelmo.ir/api/sso/"
                           "session?ticket=smoke-ticket-0123456789&next=%2Fapp%2Fsmoke%3Fx%3D1");
  ASSERT_TRUE(run_until([&] { return report.wait_for(0s) == std::future_status::ready; },
                        kReportTimeout + 5s));
  std::optional<Report> got = report.get();
  ASSERT_TRUE(got) << "no report; load error: " << fixture.load_error;

  auto body = nlohmann::json::parse(got->body);
  EXPECT_EQ(body.at("href"), "https://app.pelmo.ir/app/smoke?x=1");
  EXPECT_EQ(body.at("secure"), true);
  EXPECT_EQ(body.at("cookie_visible"), false);  // HttpOnly
  EXPECT_EQ(got->host, "app.pelmo.ir");
  EXPECT_EQ(got->referer, "https://app.pelmo.ir/app/smoke?x=1");

  auto handoffs = standin.requests("/api/sso/session");
  ASSERT_EQ(handoffs.size(), 1u);
  EXPECT_EQ(handoffs[0].reply_status, 302);
  auto pages = standin.requests("/app/smoke");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].query, "x=1");
  EXPECT_EQ(pages[0].header("Cookie"), "pelmo_session=s-smoke-ticket-0123456789");
  EXPECT_TRUE(fixture.load_error.empty()) << fixture.load_error;
}

// Maximize only works with a window manager; without openbox this times out.
TEST_F(WebkitSmoke, TheWindowManagerMaximizesTheWindow) {
  WindowFixture fixture;
  ASSERT_TRUE(
      run_until([&] { return gtk_widget_get_mapped(fixture.window) != FALSE; }, kWindowTimeout));
  gtk_window_maximize(GTK_WINDOW(fixture.window));
  ASSERT_TRUE(run_until([&] { return fixture.maximized; }, kWindowTimeout));
  EXPECT_TRUE(gtk_window_is_maximized(GTK_WINDOW(fixture.window)));
}

}  // namespace

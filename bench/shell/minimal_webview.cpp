// The baseline of the cold-start benchmark: the least a GTK + WebKitGTK
// program does to show one page in a maximized 1280 x 800 window, with the
// same web engine environment defaults as the shell.
//
//   shell_bench_minimal_webview [--sandbox] URL
//
// With --sandbox its web processes run in WebKit's sandbox, as the shell's do.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  bool sandbox = false;
  int at = 1;
  if (at < argc && std::strcmp(argv[at], "--sandbox") == 0) {
    sandbox = true;
    ++at;
  }
  if (at + 1 != argc) return 2;
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  gtk_init(nullptr, nullptr);
  // Before any webview of the context exists: the engine decides on the
  // sandbox when it starts the first web process.
  if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_maximize(GTK_WINDOW(window));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* webview = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), webview);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webview), argv[at]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// The reference side of bench/bridge-table: the least a GTK + WebKitGTK
// program does to carry the same page calls over raw script messages with
// reply, in the UI process, with the updater's own decode and append.
//
//   bridge_reference URL DOWNLOAD_DIR
//
// The page finds window.webkit.messageHandlers.<name> for:
//   bench_begin  a file name: makes the installer file as pelmo_update_begin
//                does; replies its path;
//   bench_chunk  a base64 string: decoded and appended as pelmo_update_chunk
//                does; replies the bytes received so far;
//   bench_read   a string: read whole; replies its length in bytes;
//   bench_noop   a command name: read; replies a short string.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/update_files.h"

namespace {

pelmo::UpdateSlot slot;
std::filesystem::path download_dir;

// A string message as UTF-8, the way a native handler reads one.
struct Utf8 {
  GBytes* bytes;
  explicit Utf8(JSCValue* value) : bytes(jsc_value_to_string_as_bytes(value)) {}
  ~Utf8() { g_bytes_unref(bytes); }
  std::string_view view() const {
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    return {static_cast<const char*>(data), size};
  }
};

void reply_value(WebKitScriptMessageReply* reply, JSCValue* value) {
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean on_begin(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                  gpointer) {
  const Utf8 name(message);
  auto file = pelmo::begin_update(slot, name.view(), 0, download_dir, ::geteuid());
  if (!file) {
    webkit_script_message_reply_return_error_message(reply, file.error().c_str());
    return TRUE;
  }
  reply_value(reply, jsc_value_new_string(jsc_value_get_context(message), file->c_str()));
  return TRUE;
}

gboolean on_chunk(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                  gpointer) {
  const Utf8 data(message);
  auto progress = pelmo::append_update_chunk(slot, data.view(), ::geteuid());
  if (!progress) {
    webkit_script_message_reply_return_error_message(reply, progress.error().c_str());
    return TRUE;
  }
  reply_value(reply, jsc_value_new_number(jsc_value_get_context(message),
                                          static_cast<double>(progress->received)));
  return TRUE;
}

gboolean on_read(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer) {
  const Utf8 text(message);
  reply_value(reply, jsc_value_new_number(jsc_value_get_context(message),
                                          static_cast<double>(text.view().size())));
  return TRUE;
}

gboolean on_noop(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer) {
  const Utf8 name(message);
  reply_value(reply, jsc_value_new_string(jsc_value_get_context(message), "1.0.0"));
  return TRUE;
}

void add_handler(WebKitUserContentManager* content, const char* name, GCallback callback) {
  const std::string signal = std::string("script-message-with-reply-received::") + name;
  g_signal_connect(content, signal.c_str(), callback, nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s URL DOWNLOAD_DIR\n", argv[0]);
    return 2;
  }
  download_dir = argv[2];
  // The shell's own web engine defaults.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_handler(content, "bench_begin", G_CALLBACK(on_begin));
  add_handler(content, "bench_chunk", G_CALLBACK(on_chunk));
  add_handler(content, "bench_read", G_CALLBACK(on_read));
  add_handler(content, "bench_noop", G_CALLBACK(on_noop));
  // Like the shell's windows: a context of its own with WebKit's sandbox on.
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  GtkWidget* webview = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                               "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  gtk_container_add(GTK_CONTAINER(window), webview);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webview), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "internal.h"
#include "trellis/catch_all.h"
#include "trellis/fatal.h"
#include "trellis/page_api.h"

namespace trellis {

Runtime& Runtime::get() {
  // Never destroyed: pool threads and late replies may still look at it
  // while the process ends.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

namespace {

constexpr std::string_view kSetupFailedPrefix = "Failed to setup app: ";
constexpr std::string_view kSetupHookError = "error encountered during setup hook: ";

void set_default_icon(const RgbaImage& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return;
  }
  // The pixels are constant data of the program, so the pixbuf borrows them.
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
  if (pixbuf) gtk_window_set_default_icon(pixbuf.get());
}

constexpr std::string_view kUnsandboxedLine =
    "trellis: the session bus address names a socket in a directory that does not exist; "
    "web processes run without WebKit's sandbox\n";

// The directory of the session bus socket that WebKit's sandbox binds into
// every sandboxed process: that of the "path" of the first address, when it
// is a "unix:" one with an absolute path.
std::optional<std::filesystem::path> session_bus_socket_directory(std::string_view addresses) {
  std::string_view address = addresses.substr(0, addresses.find(';'));
  if (!address.starts_with("unix:")) return std::nullopt;
  address.remove_prefix(5);
  while (!address.empty()) {
    const std::string_view pair = address.substr(0, address.find(','));
    address.remove_prefix(std::min(address.size(), pair.size() + 1));
    if (!pair.starts_with("path=")) continue;
    const std::filesystem::path socket(pair.substr(5));
    if (!socket.is_absolute()) return std::nullopt;
    return socket.parent_path();
  }
  return std::nullopt;
}

// Whether WebKit's sandbox can start here. With a session bus address whose
// socket directory is gone (a stale address of a session that has ended),
// WebKit cannot set the sandbox up and aborts the whole program when the
// first web process starts; only then do web processes run without it.
bool sandbox_can_start() {
  const char* addresses = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addresses == nullptr) return true;
  const auto directory = session_bus_socket_directory(addresses);
  std::error_code error;
  return !directory || std::filesystem::exists(*directory, error);
}

void on_activate(GApplication* application, gpointer) {
  auto& rt = Runtime::get();
  static bool activated = false;
  if (activated) return;
  activated = true;
  // The application has no window until the hook makes one; the hold keeps
  // the loop running meanwhile. Ending the process is the framework's job.
  g_application_hold(application);
  SetupHook hook = std::move(rt.setup);
  if (!hook) return;
  AppHandle app;
  const std::expected<void, Error> result =
      catch_all([&] { return hook(app); },
                [](std::string_view error) -> std::expected<void, Error> {
                  return std::unexpected(std::string(error));
                });
  if (!result) fail_setup(result.error());
}

std::string fill_key(std::string script, std::string_view key) {
  for (auto at = script.find(kInvokeKeyPlaceholder); at != std::string::npos;
       at = script.find(kInvokeKeyPlaceholder, at + key.size())) {
    script.replace(at, kInvokeKeyPlaceholder.size(), key);
  }
  return script;
}

void quit_loop(int code) {
  auto& rt = Runtime::get();
  rt.exit_code = code;
  close_gui_queue();
  if (rt.application != nullptr) g_application_quit(G_APPLICATION(rt.application));
}

}  // namespace

void fail_setup(std::string_view error) {
  std::string line(kSetupFailedPrefix);
  line.append(kSetupHookError).append(error);
  fatal(line);
}

std::string random_invoke_key() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const auto n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal("trellis: getrandom", system_error_text(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

[[noreturn]] void finish_process(int code) {
  if (auto token = GuiToken::here()) destroy_all_windows(*token);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

const AppContext* AppHandle::context() const {
  return Runtime::get().context.get();
}

std::expected<void, Error> AppHandle::emit(std::string_view event,
                                           const nlohmann::ordered_json& payload) const {
  return trellis::emit(event, payload);
}

void AppHandle::exit(int code) const {
  trellis::exit(code);
}

AppHandle ipc_app_handle(const Invoke&) {
  return AppHandle{};
}

void request_exit_while_running(int code) {
  post([code](GuiToken) { quit_loop(code); });
}

void exit(int code) {
  if (!post([code](GuiToken) { quit_loop(code); })) finish_process(code);
}

void* detail::find_state(std::type_index type) {
  auto& rt = Runtime::get();
  std::lock_guard lock(rt.state_mutex);
  const auto it = rt.states.find(type);
  return it == rt.states.end() ? nullptr : it->second.get();
}

bool detail::insert_state(std::type_index type, std::shared_ptr<void> value) {
  auto& rt = Runtime::get();
  std::lock_guard lock(rt.state_mutex);
  return rt.states.emplace(type, std::move(value)).second;
}

AppError run_app(Builder builder, AppContext context) {
  auto& rt = Runtime::get();
  if (rt.context) return AppError{"the application is already running"};
  const auto& config = context.config;
  const char* app_id = nullptr;
  if (config.enable_gtk_app_id) {
    if (!g_application_id_is_valid(config.identifier.c_str())) {
      return AppError{"invalid application identifier: " + config.identifier};
    }
    app_id = config.identifier.c_str();
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    fatal("trellis: cannot initialise GTK", "no display reachable");
  }
  detail::become_gui_thread();
  rt.context = std::make_unique<AppContext>(std::move(context));
  rt.handler = std::move(BuilderAccess::handler(builder));
  rt.setup = std::move(BuilderAccess::setup(builder));
  rt.invoke_key = random_invoke_key();
  if (rt.context->config.with_global_page_api) {
    for (const auto& script : rt.context->global_api_scripts) {
      rt.page_scripts.push_back(fill_key(script, rt.invoke_key));
    }
  }
  set_default_icon(rt.context->default_window_icon);

  rt.web_context = webkit_web_context_new();
  // Windows show remote pages, so their web processes run in WebKit's
  // sandbox (bubblewrap: own namespaces, no view of the user's files). It
  // must be on before the first web process starts, that is before any
  // webview of this context exists.
  if (sandbox_can_start()) {
    webkit_web_context_set_sandbox_enabled(rt.web_context, TRUE);
  } else {
    std::fputs(kUnsandboxedLine.data(), stderr);
  }
  register_asset_scheme(rt.web_context);
  // The network process starts with the first of these, in parallel with
  // everything up to the first window's load.
  for (const auto& host : BuilderAccess::resolve_ahead(builder)) {
    webkit_web_context_prefetch_dns(rt.web_context, host.c_str());
  }

  // Without an identifier GTK has no uniqueness: every process is an
  // application of its own.
  rt.application = gtk_application_new(app_id, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(rt.application, "activate", G_CALLBACK(on_activate), nullptr);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(rt.application), nullptr, &error)) {
    AppError failure{error != nullptr ? error->message : "the application cannot be registered"};
    g_clear_error(&error);
    return failure;
  }
  attach_gui_queue(g_main_context_default());
  // No arguments: the application's own command line is none of GTK's business.
  g_application_run(G_APPLICATION(rt.application), 0, nullptr);
  close_gui_queue();
  finish_process(rt.exit_code.load());
}

}  // namespace trellis

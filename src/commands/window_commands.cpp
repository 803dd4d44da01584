#include "commands/window_commands.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/panel_address.h"
#include "commands/child_process.h"
#include "commands/window_rules.h"
#include "page/page_script.h"
#include "trellis/app.h"
#include "trellis/fatal.h"
#include "weburl/url.h"

namespace pelmo {
namespace {

CommandResult from_op(std::expected<void, trellis::Error> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return nullptr;
}

// The check both window openers make before they touch anything: an absolute
// https address on the built-in panel address's host, any port. Each opener
// words the three faults its own way.
struct AddressFaultTexts {
  std::string_view no_panel_address;
  std::string_view bad_address;
  std::string_view foreign_host;
};

constexpr AddressFaultTexts kOpenWindowFaults{kOpenWindowNoPanelAddress, kOpenWindowBadAddress,
                                              kOpenWindowForeignHost};
constexpr AddressFaultTexts kOpenAppWindowFaults{kOpenAppWindowNoPanelAddress, kBadAddress,
                                                 kForeignHostRefused};

std::expected<weburl::Url, std::string> panel_host_address(std::string_view url,
                                                           const AddressFaultTexts& faults) {
  if (!builtin_panel_host()) return std::unexpected(std::string(faults.no_panel_address));
  auto parsed = weburl::Url::parse(url);
  if (!parsed) return std::unexpected(std::string(faults.bad_address));
  if (!is_https_on_panel_host(*parsed)) return std::unexpected(std::string(faults.foreign_host));
  return std::move(*parsed);
}

std::expected<std::string, std::string> own_program_path() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::unexpected(trellis::system_error_text(errno));
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

CommandResult pelmo_window_ctl(trellis::Invoke& invoke) {
  const auto window = trellis::ipc_command_window(invoke);
  TRELLIS_TRY(op_text, trellis::ipc_string_arg(invoke, "op"));
  TRELLIS_TRY(width, trellis::ipc_opt_number_arg(invoke, "width"));
  TRELLIS_TRY(height, trellis::ipc_opt_number_arg(invoke, "height"));
  const auto op = parse_window_op(op_text);
  if (!op) return std::unexpected(std::string(op.error()));
  switch (*op) {
    case WindowOp::kSize: {
      const LogicalSize size = window_ctl_size(width, height);
      (void)window.set_fullscreen(false);
      (void)window.unmaximize();
      if (auto sized = window.set_size({size.width, size.height}); !sized) {
        return std::unexpected(std::move(sized.error()));
      }
      (void)window.center();
      return nullptr;
    }
    case WindowOp::kClose:
      return from_op(window.close());
    case WindowOp::kFront:
      (void)window.show();
      return from_op(window.set_focus());
    case WindowOp::kFramed:
      return from_op(window.set_decorations(true));
    case WindowOp::kFrameless:
      return from_op(window.set_decorations(false));
    case WindowOp::kMaximize:
      return from_op(window.maximize());
    case WindowOp::kFullscreen:
      return from_op(window.set_fullscreen(true));
  }
  return std::unexpected(std::string(kUnknownWindowOp));
}

CommandResult pelmo_open_window(trellis::Invoke& invoke) {
  (void)trellis::ipc_app_handle(invoke);
  TRELLIS_TRY(url, trellis::ipc_string_arg(invoke, "url"));
  TRELLIS_TRY(width, trellis::ipc_opt_number_arg(invoke, "width"));
  TRELLIS_TRY(height, trellis::ipc_opt_number_arg(invoke, "height"));
  TRELLIS_TRY(label_arg, trellis::ipc_opt_string_arg(invoke, "label"));
  TRELLIS_TRY(title, trellis::ipc_opt_string_arg(invoke, "title"));

  auto address = panel_host_address(url, kOpenWindowFaults);
  if (!address) return std::unexpected(std::move(address.error()));
  const std::string label =
      clean_window_label(label_arg ? std::optional<std::string_view>(*label_arg) : std::nullopt);

  if (auto open = trellis::get_webview_window(label)) {
    // The open window keeps its page: a second opener only brings it forward.
    (void)open->show();
    (void)open->set_focus();
    return nullptr;
  }

  const LogicalSize size = open_window_size(width, height);
  trellis::WindowBuilder builder(label, trellis::ExternalUrl{std::move(*address)});
  builder.with_title(title ? *title : std::string(kDefaultWindowTitle))
      .with_inner_size(size.width, size.height)
      .with_focused(true)
      .add_init_script(page_script_text(builtin_panel_url(), std::nullopt));
  auto built = trellis::build_webview_window(std::move(builder));
  if (!built) return std::unexpected(std::move(built.error()));
  (void)built->set_focus();
  return nullptr;
}

CommandResult pelmo_open_app_window(const trellis::GuiToken&, trellis::Invoke& invoke) {
  TRELLIS_TRY(url, trellis::ipc_string_arg(invoke, "url"));
  auto address = panel_host_address(url, kOpenAppWindowFaults);
  if (!address) return std::unexpected(std::move(address.error()));
  auto program = own_program_path();
  if (!program) return std::unexpected(std::move(program.error()));
  // The new shell opens its main window on this address; the two processes
  // are independent from here on.
  if (auto started = spawn_detached({*program, address->href()}, ChildOutput::kInherit); !started) {
    return std::unexpected(std::move(started.error()));
  }
  return nullptr;
}

}  // namespace pelmo

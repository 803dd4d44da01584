#include "commands/gate_commands.h"

#include "command_kit/own_page.h"

namespace pelmo {

CommandResult pelmo_app_ready(const trellis::GuiToken&, trellis::Invoke& invoke) {
  const auto window = trellis::ipc_command_window(invoke);
  if (!is_own_page(window)) return std::unexpected(std::string(kReadyNotOwnPage));
  return nullptr;
}

CommandResult pelmo_gate(const trellis::GuiToken&, trellis::Invoke& invoke) {
  const auto window = trellis::ipc_command_window(invoke);
  if (!is_own_page(window)) return std::unexpected(std::string(kGateNotOwnPage));
  if (auto shown = window.show(); !shown) return std::unexpected(shown.error());
  return nullptr;
}

}  // namespace pelmo

#include "app/dispatcher.h"

#include <array>
#include <string_view>
#include <utility>
#include <variant>

#include "command_kit/command_body.h"
#include "commands/gate_commands.h"
#include "commands/speech_commands.h"
#include "commands/update_commands.h"
#include "commands/window_commands.h"
#include "signin/signin_commands.h"
#include "trellis/catch_all.h"
#include "trellis/command_table.h"

namespace pelmo {
namespace {

// The mode is in the body's type: an inline body runs to its reply on the GUI
// thread, inside the dispatcher, and holds the GUI thread's token; a task
// body is handed whole to the task runtime, reads its arguments there and
// has no token.
struct CommandRow {
  std::string_view name;
  std::variant<InlineCommand, TaskCommand> body;
};

constexpr std::array kCommands{
    CommandRow{"tts_available", &tts_available},
    CommandRow{"tts_speak", &tts_speak},
    CommandRow{"tts_stop", &tts_stop},
    CommandRow{"pelmo_app_ready", &pelmo_app_ready},
    CommandRow{"pelmo_gate_open", &pelmo_gate},
    CommandRow{"pelmo_gate_show", &pelmo_gate},
    CommandRow{"pelmo_window_ctl", &pelmo_window_ctl},
    CommandRow{"pelmo_open_window", &pelmo_open_window},
    CommandRow{"pelmo_open_app_window", &pelmo_open_app_window},
    CommandRow{"pelmo_update_begin", &pelmo_update_begin},
    CommandRow{"pelmo_update_chunk", &pelmo_update_chunk},
    CommandRow{"pelmo_update_install", &pelmo_update_install},
    CommandRow{"pelmo_signin_state", &pelmo_signin_state},
    CommandRow{"pelmo_signin_mint", &pelmo_signin_mint},
    CommandRow{"pelmo_signin_share", &pelmo_signin_share},
    CommandRow{"pelmo_signin_forget", &pelmo_signin_forget},
    CommandRow{"pelmo_signin_forget_here", &pelmo_signin_forget_here},
};
static_assert(trellis::command_names_unique(kCommands));

// Settles the page's call with the body's one reply. A body's own fault
// still settles it, and never reaches the framework's C callbacks.
template <class Body>
void run_body(trellis::Invoke& invoke, Body body) {
  CommandResult result = trellis::catch_all(body, [](std::string_view error) -> CommandResult {
    return std::unexpected(std::string(error));
  });
  if (result) {
    trellis::ipc_resolve(invoke, *result);
  } else {
    trellis::ipc_reject(invoke, result.error());
  }
}

}  // namespace

bool invoke_handler(const trellis::GuiToken& token, trellis::Invoke& invoke) {
  const std::string_view name = invoke.command();
  for (const CommandRow& row : kCommands) {
    if (row.name != name) continue;
    if (const auto* body = std::get_if<InlineCommand>(&row.body)) {
      run_body(invoke, [&, body = *body] { return body(token, invoke); });
    } else {
      trellis::spawn_command_task(std::move(invoke),
                                  [body = std::get<TaskCommand>(row.body)](trellis::Invoke task) {
                                    run_body(task, [&] { return body(task); });
                                  });
    }
    return true;
  }
  return false;
}

}  // namespace pelmo

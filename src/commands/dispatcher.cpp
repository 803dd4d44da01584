#include "commands/dispatcher.h"

#include <array>
#include <string_view>
#include <utility>

#include "commands/command_body.h"
#include "commands/gate_commands.h"
#include "commands/speech_commands.h"
#include "commands/update_commands.h"
#include "commands/window_commands.h"
#include "signin/signin_commands.h"
#include "trellis/catch_all.h"

namespace pelmo {
namespace {

enum class Mode {
  kInline,  // runs to its reply on the GUI thread, inside the dispatcher
  kTask,    // handed whole to the task runtime; reads its arguments there
};

struct CommandRow {
  std::string_view name;
  Mode mode;
  CommandBody body;
};

constexpr std::array kCommands{
    CommandRow{"tts_available", Mode::kInline, &tts_available},
    CommandRow{"tts_speak", Mode::kInline, &tts_speak},
    CommandRow{"tts_stop", Mode::kInline, &tts_stop},
    CommandRow{"pelmo_app_ready", Mode::kInline, &pelmo_app_ready},
    CommandRow{"pelmo_gate_open", Mode::kInline, &pelmo_gate},
    CommandRow{"pelmo_gate_show", Mode::kInline, &pelmo_gate},
    CommandRow{"pelmo_window_ctl", Mode::kTask, &pelmo_window_ctl},
    CommandRow{"pelmo_open_window", Mode::kTask, &pelmo_open_window},
    CommandRow{"pelmo_open_app_window", Mode::kInline, &pelmo_open_app_window},
    CommandRow{"pelmo_update_begin", Mode::kInline, &pelmo_update_begin},
    CommandRow{"pelmo_update_chunk", Mode::kInline, &pelmo_update_chunk},
    CommandRow{"pelmo_update_install", Mode::kInline, &pelmo_update_install},
    CommandRow{"pelmo_signin_state", Mode::kInline, &pelmo_signin_state},
    CommandRow{"pelmo_signin_mint", Mode::kTask, &pelmo_signin_mint},
    CommandRow{"pelmo_signin_share", Mode::kTask, &pelmo_signin_share},
    CommandRow{"pelmo_signin_forget", Mode::kTask, &pelmo_signin_forget},
    CommandRow{"pelmo_signin_forget_here", Mode::kTask, &pelmo_signin_forget_here},
};

void run_body(trellis::Invoke& invoke, CommandBody body) {
  // A body's own fault still settles the page's call, and never reaches the
  // framework's C callbacks.
  CommandResult result = trellis::catch_all(
      [&] { return body(invoke); },
      [](std::string_view error) -> CommandResult { return std::unexpected(std::string(error)); });
  if (result) {
    trellis::ipc_resolve(invoke, *result);
  } else {
    trellis::ipc_reject(invoke, result.error());
  }
}

}  // namespace

bool invoke_handler(const trellis::GuiToken&, trellis::Invoke& invoke) {
  const std::string_view name = invoke.command();
  for (const CommandRow& row : kCommands) {
    if (row.name != name) continue;
    switch (row.mode) {
      case Mode::kInline:
        run_body(invoke, row.body);
        break;
      case Mode::kTask:
        trellis::spawn_command_task(
            std::move(invoke), [body = row.body](trellis::Invoke task) { run_body(task, body); });
        break;
    }
    return true;
  }
  return false;
}

}  // namespace pelmo

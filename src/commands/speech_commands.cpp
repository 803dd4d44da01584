#include "commands/speech_commands.h"

#include <sys/wait.h>

#include <vector>

#include "commands/child_process.h"
#include "commands/speech_rules.h"

namespace pelmo {
namespace {

// Silences whatever spd-say is speaking; its outcome does not matter.
void cancel_speech(const std::string& program) {
  (void)run_and_wait({program, "-C"}, ChildOutput::kInherit);
}

}  // namespace

std::optional<std::string> spd_say_available() {
  auto status = run_and_wait({"which", std::string(kSpdSay)}, ChildOutput::kDevNull);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return std::string(kSpdSay);
}

CommandResult tts_available(const trellis::GuiToken&, trellis::Invoke&) {
  // Asked once per process: a page polls this, and the answer is not meant
  // to change while the shell runs.
  static const bool available = spd_say_available().has_value();
  return available;
}

CommandResult tts_speak(const trellis::GuiToken&, trellis::Invoke& invoke) {
  TRELLIS_TRY(text, trellis::ipc_string_arg(invoke, "text"));
  TRELLIS_TRY(lang, trellis::ipc_opt_string_arg(invoke, "lang"));
  TRELLIS_TRY(rate, trellis::ipc_opt_number_arg(invoke, "rate"));
  const auto program = spd_say_available();
  if (!program) return std::unexpected(std::string(kNoTtsBackend));
  const std::string_view spoken = cut_to_scalar_values(text);
  if (is_blank_text(spoken)) return nullptr;
  cancel_speech(*program);
  std::vector<std::string> argv{*program};
  for (auto& arg : speak_arguments(spoken, rate,
                                   lang ? std::optional<std::string_view>(*lang) : std::nullopt)) {
    argv.push_back(std::move(arg));
  }
  if (auto started = spawn_detached(argv, ChildOutput::kDevNull); !started) {
    return std::unexpected(std::move(started.error()));
  }
  return nullptr;
}

CommandResult tts_stop(const trellis::GuiToken&, trellis::Invoke&) {
  if (const auto program = spd_say_available()) cancel_speech(*program);
  return nullptr;
}

}  // namespace pelmo

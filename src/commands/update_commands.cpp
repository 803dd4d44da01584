#include "commands/update_commands.h"

#include <unistd.h>

#include <thread>

#include "base/background_thread.h"
#include "commands/child_process.h"
#include "commands/update_files.h"
#include "trellis/app.h"
#include "trellis/fatal.h"
#include "trellis/thread.h"

namespace pelmo {

CommandResult pelmo_update_begin(const trellis::GuiToken&, trellis::Invoke& invoke) {
  TRELLIS_TRY(slot, trellis::ipc_state_arg<UpdateSlot>(invoke, "slot"));
  TRELLIS_TRY(filename, trellis::ipc_string_arg(invoke, "filename"));
  TRELLIS_TRY(total, trellis::ipc_opt_whole_number_arg(invoke, "total"));
  auto file = begin_update(*slot, filename, total.value_or(0), download_dir(), ::geteuid());
  if (!file) return std::unexpected(std::move(file.error()));
  return path_text(*file);
}

CommandResult pelmo_update_chunk(const trellis::GuiToken&, trellis::Invoke& invoke) {
  const trellis::AppHandle app = trellis::ipc_app_handle(invoke);
  TRELLIS_TRY(slot, trellis::ipc_state_arg<UpdateSlot>(invoke, "slot"));
  // A view: a chunk is a megabyte or more, read once more only to decode it.
  TRELLIS_TRY(data, trellis::ipc_arg<std::string_view>(invoke, "data"));
  auto progress = append_update_chunk(*slot, data, ::geteuid());
  if (!progress) return std::unexpected(std::move(progress.error()));
  // The page sees the members in this order.
  const nlohmann::ordered_json payload = {
      {"received", progress->received}, {"total", progress->total}, {"percent", progress->percent}};
  // A page that is gone or a loop that has ended misses the event; the
  // bytes are in the file all the same.
  (void)app.emit(kUpdateProgressEvent, payload);
  return progress->received;
}

CommandResult pelmo_update_install(const trellis::GuiToken&, trellis::Invoke& invoke) {
  const trellis::AppHandle app = trellis::ipc_app_handle(invoke);
  TRELLIS_TRY(slot, trellis::ipc_state_arg<UpdateSlot>(invoke, "slot"));
  auto launch = prepare_install(*slot, ::geteuid());
  if (!launch) return std::unexpected(std::move(launch.error()));
  // The installer replaces this program, so it must outlive the shell.
  if (auto started = spawn_detached(launch->argv, ChildOutput::kDevNull); !started) {
    return std::unexpected(std::string(kFailedToStartInstaller) + started.error());
  }
  auto timer = trellis::start_detached_thread(kBackgroundThreadStackBytes, [app] {
    std::this_thread::sleep_for(kExitAfterInstall);
    app.exit(0);
  });
  if (!timer) trellis::fatal(kFailedToSpawnThread, trellis::system_error_text(timer.error().code));
  return path_text(launch->file);
}

}  // namespace pelmo

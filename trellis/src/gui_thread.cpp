// Which thread is the GUI thread, kept in the GTK-free core so that the
// waiting forms of the task runtime can check it too.
#include <atomic>
#include <thread>

#include "trellis/fatal.h"
#include "trellis/gui.h"

namespace trellis {
namespace {

std::atomic<std::thread::id>& gui_thread() {
  static std::atomic<std::thread::id> id{};
  return id;
}

}  // namespace

bool on_gui_thread() {
  const std::thread::id id = gui_thread().load();
  return id != std::thread::id() && id == std::this_thread::get_id();
}

namespace detail {

void become_gui_thread() {
  gui_thread().store(std::this_thread::get_id());
}

void refuse_to_wait_on_gui_thread(std::string_view line) {
  if (on_gui_thread()) fatal(line);
}

}  // namespace detail
}  // namespace trellis

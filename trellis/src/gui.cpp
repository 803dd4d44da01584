#include <deque>

#include "internal.h"

namespace trellis {
namespace {

// One GSource drains a FIFO of jobs. Jobs posted before the loop exists wait
// in the FIFO until the source is attached.
struct GuiQueue {
  std::mutex mutex;
  std::deque<std::move_only_function<void(GuiToken)>> jobs;
  GSource* source = nullptr;
  bool closed = false;
};

GuiQueue& queue() {
  static GuiQueue* q = new GuiQueue();  // never destroyed: threads may post at exit
  return *q;
}

gboolean dispatch_jobs(gpointer) {
  auto& q = queue();
  for (;;) {
    std::move_only_function<void(GuiToken)> job;
    {
      std::lock_guard lock(q.mutex);
      if (q.jobs.empty() || q.closed) return G_SOURCE_CONTINUE;
      job = std::move(q.jobs.front());
      q.jobs.pop_front();
    }
    try {
      job(GuiTokenAccess::make());
    } catch (const std::exception& error) {
      std::fprintf(stderr, "trellis: a GUI job failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "trellis: a GUI job failed\n");
    }
  }
}

gboolean source_dispatch(GSource* source, GSourceFunc callback, gpointer data) {
  g_source_set_ready_time(source, -1);
  return callback(data);
}

GSourceFuncs kQueueFuncs = {nullptr, nullptr, source_dispatch, nullptr, nullptr, nullptr};

}  // namespace

std::optional<GuiToken> GuiToken::here() {
  if (!on_gui_thread()) return std::nullopt;
  return GuiTokenAccess::make();
}

bool on_gui_thread() {
  const std::thread::id id = Runtime::get().gui_thread.load();
  return id != std::thread::id() && id == std::this_thread::get_id();
}

bool post(std::move_only_function<void(GuiToken)> fn) {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  if (q.closed) return false;
  q.jobs.push_back(std::move(fn));
  // Thread-safe, and wakes the context when it sleeps.
  if (q.source != nullptr) g_source_set_ready_time(q.source, 0);
  return true;
}

void attach_gui_queue(GMainContext* context) {
  auto& q = queue();
  GSource* source = g_source_new(&kQueueFuncs, sizeof(GSource));
  g_source_set_callback(source, dispatch_jobs, nullptr, nullptr);
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_name(source, "trellis-gui-queue");
  g_source_attach(source, context);
  std::lock_guard lock(q.mutex);
  q.source = source;
  g_source_set_ready_time(source, q.jobs.empty() ? -1 : 0);
}

void close_gui_queue() {
  auto& q = queue();
  std::deque<std::move_only_function<void(GuiToken)>> dropped;
  {
    std::lock_guard lock(q.mutex);
    q.closed = true;
    dropped.swap(q.jobs);
  }
  // Dropping a run_on_gui job breaks its promise, which wakes its waiter.
  dropped.clear();
}

}  // namespace trellis

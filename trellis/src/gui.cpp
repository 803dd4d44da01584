#include <deque>

#include "internal.h"
#include "trellis/catch_all.h"

namespace trellis {
namespace {

using Job = std::move_only_function<void(const GuiToken&)>;

// One GSource runs a FIFO of jobs. Jobs posted before the loop exists wait
// in the FIFO until the source is attached.
struct GuiQueue {
  std::mutex mutex;
  std::deque<Job> jobs;
  GSource* source = nullptr;
  bool closed = false;
};

// While jobs keep coming, the queue runs below input, painting and the
// engine's own work, so that a thread posting without pause slows down only
// its own jobs.
constexpr int kNormalPriority = G_PRIORITY_DEFAULT;
constexpr int kBusyPriority = G_PRIORITY_DEFAULT_IDLE;

GuiQueue& queue() {
  static GuiQueue* q = new GuiQueue();  // never destroyed: threads may post at exit
  return *q;
}

bool queue_closed(GuiQueue& q) {
  std::lock_guard lock(q.mutex);
  return q.closed;
}

gboolean dispatch_jobs(gpointer) {
  auto& q = queue();
  // Only the jobs queued when this dispatch began; those posted meanwhile
  // wait for the next one, after the rest of the loop has had its turn.
  std::deque<Job> batch;
  {
    std::lock_guard lock(q.mutex);
    if (q.closed) return G_SOURCE_CONTINUE;
    batch.swap(q.jobs);
  }
  while (!batch.empty() && !queue_closed(q)) {
    Job job = std::move(batch.front());
    batch.pop_front();
    catch_all([&] { job(GuiTokenAccess::make()); },
              [](std::string_view error) {
                std::fprintf(stderr, "trellis: a GUI job failed: %.*s\n",
                             static_cast<int>(error.size()), error.data());
              });
  }
  // A batch cut short by the end of the loop is dropped with `batch`; its
  // waiters see the loop gone.
  bool busy = false;
  {
    std::lock_guard lock(q.mutex);
    busy = !q.jobs.empty() && !q.closed;
  }
  g_source_set_priority(q.source, busy ? kBusyPriority : kNormalPriority);
  return G_SOURCE_CONTINUE;
}

gboolean source_dispatch(GSource* source, GSourceFunc callback, gpointer data) {
  g_source_set_ready_time(source, -1);
  return callback(data);
}

GSourceFuncs kQueueFuncs = {nullptr, nullptr, source_dispatch, nullptr, nullptr, nullptr};

}  // namespace

std::optional<GuiToken> GuiToken::here() {
  if (!on_gui_thread()) return std::nullopt;
  return std::optional<GuiToken>(std::in_place, Key());
}

bool detail::post_job(std::move_only_function<void(const GuiToken&)> fn) {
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
  g_source_set_priority(source, kNormalPriority);
  g_source_set_name(source, "trellis-gui-queue");
  g_source_attach(source, context);
  std::lock_guard lock(q.mutex);
  q.source = source;
  g_source_set_ready_time(source, q.jobs.empty() ? -1 : 0);
}

void close_gui_queue() {
  auto& q = queue();
  std::deque<Job> dropped;
  {
    std::lock_guard lock(q.mutex);
    q.closed = true;
    dropped.swap(q.jobs);
  }
  // Dropping a run_on_gui job breaks its promise, which wakes its waiter.
  dropped.clear();
}

}  // namespace trellis

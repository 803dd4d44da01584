// The GUI job queue on a GLib main context of its own: no display is needed,
// the queue is a plain GSource. The test thread plays the GUI thread by
// iterating that context.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "internal.h"
#include "trellis/tasks.h"

namespace {

// The queue is the process's one; it is attached once, to this context.
GMainContext* loop_context() {
  static GMainContext* context = [] {
    GMainContext* made = g_main_context_new();
    trellis::attach_gui_queue(made);
    return made;
  }();
  return context;
}

void run_until_idle() {
  for (int i = 0; i < 1000 && g_main_context_iteration(loop_context(), FALSE); ++i) {
  }
}

// A source that is ready at once and runs `fn` one time, at `priority`.
void once_at(int priority, std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, priority);
  auto* owned = new std::function<void()>(std::move(fn));
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, loop_context());
  g_source_unref(source);
}

TEST(GuiQueue, ADispatchRunsOnlyTheJobsQueuedWhenItBegan) {
  loop_context();
  std::vector<int> ran;
  trellis::post([&](trellis::GuiToken) {
    ran.push_back(1);
    trellis::post([&](trellis::GuiToken) { ran.push_back(3); });
  });
  trellis::post([&](trellis::GuiToken) { ran.push_back(2); });
  g_main_context_iteration(loop_context(), FALSE);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  run_until_idle();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(GuiQueue, AThreadPostingWithoutPauseStarvesNeitherInputNorPainting) {
  loop_context();
  // The job that is always queued again, as a worker that posts steadily
  // keeps the queue; bounded, so that a queue that drains to the end still
  // lets the test finish.
  constexpr int kPosts = 20000;
  int jobs = 0;
  std::function<void()> step = [&] {
    if (++jobs < kPosts) trellis::post([&](trellis::GuiToken) { step(); });
  };
  trellis::post([&](trellis::GuiToken) { step(); });
  // Stand-ins for input (GDK's events) and painting (the frame clock).
  int jobs_at_input = -1, jobs_at_paint = -1;
  once_at(GDK_PRIORITY_EVENTS, [&] { jobs_at_input = jobs; });
  once_at(GDK_PRIORITY_REDRAW, [&] { jobs_at_paint = jobs; });
  for (int i = 0; i < 20 && (jobs_at_input < 0 || jobs_at_paint < 0); ++i) {
    g_main_context_iteration(loop_context(), FALSE);
  }
  EXPECT_GE(jobs_at_input, 0);
  EXPECT_LT(jobs_at_input, kPosts);
  EXPECT_GE(jobs_at_paint, 0);
  EXPECT_LT(jobs_at_paint, kPosts);
  // The worker's jobs still all run, in their turn.
  for (int i = 0; i < 2 * kPosts && jobs < kPosts; ++i) {
    g_main_context_iteration(loop_context(), FALSE);
  }
  EXPECT_EQ(jobs, kPosts);
  run_until_idle();
}

TEST(GuiQueue, AQuietQueueKeepsItsPlaceAheadOfPainting) {
  loop_context();
  // Once the worker has stopped, a job no longer waits behind painting.
  bool job_ran = false, painted_first = false;
  once_at(GDK_PRIORITY_REDRAW, [&] { painted_first = !job_ran; });
  trellis::post([&](trellis::GuiToken) { job_ran = true; });
  g_main_context_iteration(loop_context(), FALSE);
  EXPECT_TRUE(job_ran);
  run_until_idle();
  EXPECT_FALSE(painted_first);
}

TEST(GuiThreadDeathTest, WaitingFormsRefuseTheGuiThread) {
  // In the child only: the death test's own process becomes the GUI thread.
  EXPECT_DEATH(
      {
        trellis::detail::become_gui_thread();
        (void)trellis::spawn_blocking([] { return 1; }).await();
      },
      "BlockingTask::await\\(\\) waits for the blocking pool");
  auto ran_off_gui = trellis::spawn_blocking([] { return 2; }).await();
  ASSERT_TRUE(ran_off_gui);
  EXPECT_EQ(*ran_off_gui, 2);
}

TEST(GuiThread, JobsTakeTheirTokenByValueOrByReference) {
  loop_context();
  int ran = 0;
  trellis::post([&](trellis::GuiToken) { ++ran; });
  trellis::post([&](const trellis::GuiToken&) { ++ran; });
  run_until_idle();
  EXPECT_EQ(ran, 2);
}

}  // namespace

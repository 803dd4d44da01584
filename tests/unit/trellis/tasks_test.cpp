// Blocking work awaited by a task: results, failures and lost work.
#include "trellis/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

namespace {

TEST(Tasks, AwaitGivesTheResult) {
  auto result = trellis::spawn_blocking([] { return 6 * 7; }).await();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 42);
}

TEST(Tasks, ThrowingWorkIsFailed) {
  auto result = trellis::spawn_blocking([]() -> int { throw std::runtime_error("boom"); }).await();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, trellis::TaskFailure::Failed);
  EXPECT_EQ(result.error().what, "boom");
}

// Lets the pool's only thread go on once the queued job has been dropped.
struct ReleaseOnDrop {
  std::latch* latch;
  explicit ReleaseOnDrop(std::latch* l) : latch(l) {}
  ReleaseOnDrop(ReleaseOnDrop&& other) noexcept : latch(std::exchange(other.latch, nullptr)) {}
  ~ReleaseOnDrop() {
    if (latch != nullptr) latch->count_down();
  }
};

TEST(Tasks, WorkDroppedByItsPoolIsLost) {
  std::optional<trellis::BlockingTask<int>> pending;
  std::latch started(1), release(1);
  {
    trellis::ThreadPool pool("test", 1);
    // Occupies the only thread, so the next job is still queued when the
    // pool goes away; only dropping that job releases the thread.
    pool.submit([&] {
      started.count_down();
      release.wait();
    });
    started.wait();
    std::promise<int> promise;
    pending.emplace(promise.get_future());
    pool.submit([promise = std::move(promise), guard = ReleaseOnDrop(&release)]() mutable {
      promise.set_value(1);
    });
  }
  auto result = pending->await();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, trellis::TaskFailure::Lost);
}

TEST(Tasks, RefusedSubmissionIsLost) {
  std::promise<int> promise;
  trellis::BlockingTask<int> task(promise.get_future());
  { auto dropped = std::move(promise); }
  auto result = task.await();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, trellis::TaskFailure::Lost);
}

TEST(Tasks, PoolRunsJobsConcurrently) {
  trellis::ThreadPool pool("test", 2);
  std::latch both(2);
  std::atomic<int> done{0};
  for (int i = 0; i < 2; ++i) {
    pool.submit([&] {
      both.arrive_and_wait();  // deadlocks on a single thread
      ++done;
    });
  }
  while (done.load() < 2) std::this_thread::yield();
  SUCCEED();
}

}  // namespace

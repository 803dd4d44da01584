#include "trellis/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <future>
#include <stdexcept>

#include "trellis/fatal.h"

namespace trellis {
namespace {

// Larger than the default stack: the C library reuses the stack of an ended
// thread for a new one when it is big enough, which would hide a smaller ask.
constexpr std::size_t kStack = 12 * 1024 * 1024;
// A stack larger than the address space: the system refuses the thread.
constexpr std::size_t kImpossibleStack = std::size_t{1} << 62;

std::size_t own_stack_size() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

TEST(Thread, BothFormsRunWithTheStackAskedFor) {
  std::size_t joined = 0;
  ASSERT_TRUE(run_joined_thread(kStack, [&joined] { joined = own_stack_size(); }));
  EXPECT_GE(joined, kStack);
  EXPECT_LT(joined, kStack + 1024 * 1024);

  std::promise<std::size_t> detached;
  auto seen = detached.get_future();
  ASSERT_TRUE(start_detached_thread(
      kStack, [promise = std::move(detached)]() mutable { promise.set_value(own_stack_size()); }));
  const std::size_t size = seen.get();
  EXPECT_GE(size, kStack);
  EXPECT_LT(size, kStack + 1024 * 1024);
}

TEST(Thread, ARefusedThreadIsAnErrorOfTheCreateStep) {
  for (const auto& started : {run_joined_thread(kImpossibleStack, [] {}),
                              start_detached_thread(kImpossibleStack, [] {})}) {
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().step, ThreadError::Step::kCreate);
    EXPECT_NE(started.error().code, 0);
  }
}

TEST(ThreadDeathTest, AnExceptionLeavingTheBodyEndsTheProcess) {
  EXPECT_DEATH((void)run_joined_thread(kStack, [] { throw std::runtime_error("boom"); }),
               "background thread failed: boom");
  EXPECT_DEATH((void)run_joined_thread(kStack, [] { throw 7; }), "background thread failed");
}

TEST(Fatal, SystemErrorTextNamesTheNumber) {
  EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(FatalDeathTest, WritesMessageAndDetail) {
  EXPECT_DEATH(fatal("giving up", "because"), "^giving up: because\n$");
  EXPECT_DEATH(fatal("giving up"), "^giving up\n$");
}

}  // namespace
}  // namespace trellis

/*
 * Runs a body on a new pthread with a chosen stack size, either waiting for it or leaving it
 * detached. Both forms go through start(), which hands the body to the thread; failures to create
 * or join come back as ThreadError, while an exception from the body goes to fatal().
 */
#include "trellis/thread.h"

#include <pthread.h>

#include <exception>
#include <memory>

#include "trellis/fatal.h"
#include "trellis/try.h"

namespace trellis {
namespace {

using Body = std::move_only_function<void()>;

constexpr std::string_view kBodyFailed = "background thread failed";

void run_body(Body& body) noexcept {
  try {
    body();
  } catch (const std::exception& error) {
    fatal(kBodyFailed, error.what());
  } catch (...) {
    fatal(kBodyFailed);
  }
}

// The thread owns its body in both forms, so that nothing of the starter's
// is left borrowed if a join fails.
void* run_owned(void* arg) noexcept {
  std::unique_ptr<Body> body(static_cast<Body*>(arg));
  run_body(*body);
  return nullptr;
}

std::expected<pthread_t, ThreadError> start(std::size_t stack_bytes, bool detached, Body body) {
  auto owned = std::make_unique<Body>(std::move(body));
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return std::unexpected(ThreadError{ThreadError::Step::kCreate, rc});
  rc = pthread_attr_setstacksize(&attr, stack_bytes);
  // Each step runs only if the one before succeeded, so rc keeps the first error and the
  // attributes are destroyed on every path.
  if (rc == 0 && detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run_owned, owned.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(ThreadError{ThreadError::Step::kCreate, rc});
  // The thread may already have run and deleted the body; release() only forgets the pointer and
  // does not touch it.
  owned.release();
  return thread;
}

}  // namespace

std::expected<void, ThreadError> run_joined_thread(std::size_t stack_bytes, Body body) {
  TRELLIS_TRY(thread, start(stack_bytes, false, std::move(body)));
  if (const int rc = pthread_join(thread, nullptr); rc != 0) {
    return std::unexpected(ThreadError{ThreadError::Step::kJoin, rc});
  }
  return {};
}

std::expected<void, ThreadError> start_detached_thread(std::size_t stack_bytes, Body body) {
  TRELLIS_TRY_VOID(start(stack_bytes, true, std::move(body)));
  return {};
}

}  // namespace trellis

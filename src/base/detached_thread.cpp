#include "base/detached_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace pelmo {

namespace {

using Body = std::move_only_function<void()>;

void* run_body(void* arg) noexcept {
  std::unique_ptr<Body> body(static_cast<Body*>(arg));
  try {
    (*body)();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "background thread failed: %s\n", error.what());
    std::abort();
  } catch (...) {
    std::fputs("background thread failed\n", stderr);
    std::abort();
  }
  return nullptr;
}

}  // namespace

std::expected<void, std::string> start_detached_thread(std::move_only_function<void()> body) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  rc = pthread_attr_setstacksize(&attr, kDetachedThreadStackBytes);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto owned = std::make_unique<Body>(std::move(body));
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run_body, owned.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  owned.release();  // the thread owns it now
  return {};
}

}  // namespace pelmo

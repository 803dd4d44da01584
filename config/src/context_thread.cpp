#include <pthread.h>

#include <exception>
#include <system_error>
#include <utility>

#include "fatal.h"
#include "pelmo/config/app_context.h"

namespace pelmo {
namespace {

constexpr std::string_view kThreadCreateFailed = "unable to create thread with 8MiB stack";
constexpr std::string_view kThreadJoinFailed = "unable to join the context thread";

struct Trampoline {
  void (*body)(void*) noexcept;
  void* arg;
};

extern "C" void* run_trampoline(void* raw) {
  const auto* trampoline = static_cast<const Trampoline*>(raw);
  trampoline->body(trampoline->arg);
  return nullptr;
}

void run_context_body(void* slot) noexcept {
  context_thread_body(*static_cast<ContextThreadSlot*>(slot));
}

std::string system_error_text(int code) {
  return std::generic_category().message(code);
}

}  // namespace

void context_thread_body(ContextThreadSlot& slot) noexcept {
  try {
    FrontendAssetStore assets = std::move(slot.assets).value();
    slot.assets.reset();
    slot.context.emplace(app_context(std::move(assets)));
  } catch (const std::exception& e) {
    // Only lack of memory gets here: the data is built in.
    detail::fatal("building the application context failed", e.what());
  } catch (...) {
    detail::fatal("building the application context failed");
  }
}

namespace detail {

void run_joined_thread(std::size_t stack_bytes, void (*body)(void*) noexcept, void* arg) {
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) {
    fatal(kThreadCreateFailed, system_error_text(rc));
  }
  Trampoline trampoline{body, arg};
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0) rc = pthread_create(&thread, &attr, run_trampoline, &trampoline);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(kThreadCreateFailed, system_error_text(rc));
  if (const int joined = pthread_join(thread, nullptr); joined != 0) {
    fatal(kThreadJoinFailed, system_error_text(joined));
  }
}

}  // namespace detail

trellis::AppContext build_app_context_on_thread(FrontendAssetStore assets) {
  ContextThreadSlot slot;
  slot.assets.emplace(std::move(assets));
  detail::run_joined_thread(kContextThreadStackBytes, run_context_body, &slot);
  // The body either filled the slot or ended the process.
  return std::move(slot.context).value();
}

}  // namespace pelmo

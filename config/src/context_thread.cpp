#include <exception>
#include <utility>

#include "pelmo/config/app_context.h"
#include "trellis/fatal.h"
#include "trellis/thread.h"

namespace pelmo {
namespace {

constexpr std::string_view kThreadCreateFailed = "unable to create thread with 8MiB stack";
constexpr std::string_view kThreadJoinFailed = "unable to join the context thread";

}  // namespace

void context_thread_body(ContextThreadSlot& slot) noexcept {
  try {
    FrontendAssetStore assets = std::move(slot.assets).value();
    slot.assets.reset();
    slot.context.emplace(app_context(std::move(assets)));
  } catch (const std::exception& e) {
    // Only lack of memory gets here: the data is built in.
    trellis::fatal("building the application context failed", e.what());
  } catch (...) {
    trellis::fatal("building the application context failed");
  }
}

namespace detail {

void run_joined_thread(std::size_t stack_bytes, void (*body)(void*) noexcept, void* arg) {
  const auto ran = trellis::run_joined_thread(stack_bytes, [body, arg] { body(arg); });
  if (!ran) {
    trellis::fatal(ran.error().step == trellis::ThreadError::Step::kCreate ? kThreadCreateFailed
                                                                           : kThreadJoinFailed,
                   trellis::system_error_text(ran.error().code));
  }
}

}  // namespace detail

trellis::AppContext build_app_context_on_thread(FrontendAssetStore assets) {
  ContextThreadSlot slot;
  slot.assets.emplace(std::move(assets));
  detail::run_joined_thread(
      kContextThreadStackBytes,
      [](void* raw) noexcept { context_thread_body(*static_cast<ContextThreadSlot*>(raw)); },
      &slot);
  // The body either filled the slot or ended the process.
  return std::move(slot.context).value();
}

}  // namespace pelmo

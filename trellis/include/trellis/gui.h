// The GUI thread. The thread that calls run_app becomes the GUI thread and
// stays in the GTK main loop; every GTK, GDK and WebKit call happens there.
// Other threads reach it only through post() and run_on_gui().
#pragma once

#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <type_traits>

namespace trellis {

// Proof of being on the GUI thread. Only the framework makes tokens, and only
// on the GUI thread; functions that must run there take one.
class GuiToken {
 public:
  // A token when the calling thread is the GUI thread, else nothing.
  static std::optional<GuiToken> here();

 private:
  GuiToken() = default;
  friend struct GuiTokenAccess;
};

bool on_gui_thread();

// Queues `fn` for the GUI thread, fire and forget; jobs run in the order they
// were posted. False when the event loop has ended and takes no more jobs.
bool post(std::move_only_function<void(GuiToken)> fn);

// The text of every operation that needs a loop that has already ended.
inline constexpr std::string_view kLoopGoneText = "the event loop has ended";

// Runs `fn` on the GUI thread and waits for its result. On the GUI thread it
// runs at once, so it can never wait for itself.
template <class F>
auto run_on_gui(F fn) -> std::expected<std::invoke_result_t<F&, GuiToken>, std::string> {
  using T = std::invoke_result_t<F&, GuiToken>;
  if (auto token = GuiToken::here()) {
    if constexpr (std::is_void_v<T>) {
      fn(*token);
      return {};
    } else {
      return fn(*token);
    }
  }
  std::promise<T> promise;
  auto future = promise.get_future();
  const bool queued =
      post([promise = std::move(promise), fn = std::move(fn)](GuiToken token) mutable {
        try {
          if constexpr (std::is_void_v<T>) {
            fn(token);
            promise.set_value();
          } else {
            promise.set_value(fn(token));
          }
        } catch (...) {
          promise.set_exception(std::current_exception());
        }
      });
  if (!queued) return std::unexpected(std::string(kLoopGoneText));
  try {
    if constexpr (std::is_void_v<T>) {
      future.get();
      return {};
    } else {
      return future.get();
    }
  } catch (const std::future_error&) {
    return std::unexpected(std::string(kLoopGoneText));
  }
}

}  // namespace trellis

// The GUI thread. The thread that calls run_app becomes the GUI thread and
// stays in the GTK main loop; every GTK, GDK and WebKit call happens there.
// Other threads reach it only through post() and run_on_gui().
#pragma once

#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace trellis {

class GuiToken;

namespace detail {
// A token for a callee, from the one the caller holds: how the framework's
// templates hand a job that takes its token by value one of its own.
GuiToken relay_gui_token(const GuiToken& held);
bool post_job(std::move_only_function<void(const GuiToken&)> job);
}  // namespace detail

// Proof of being on the GUI thread. Only the framework's GUI dispatch makes
// tokens (and here(), on the GUI thread only); they can be neither copied
// nor moved, so no closure that holds one can be handed to another thread.
// Functions that must run there take one; a function that passes its token
// on takes it as `const GuiToken&`.
class GuiToken {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Reachable only with a Key, which only the framework can name.
  explicit GuiToken(Key) {}
  GuiToken(const GuiToken&) = delete;
  GuiToken& operator=(const GuiToken&) = delete;

  // A token when the calling thread is the GUI thread, else nothing.
  static std::optional<GuiToken> here();

 private:
  friend struct GuiTokenAccess;
  friend GuiToken detail::relay_gui_token(const GuiToken&);
};

inline GuiToken detail::relay_gui_token(const GuiToken&) {
  return GuiToken(GuiToken::Key());
}

bool on_gui_thread();

namespace detail {
// For the forms that wait for an answer the GUI thread itself would have to
// give: called there, the process ends with `line` on standard error rather
// than hang, or run the loop inside whatever called.
void refuse_to_wait_on_gui_thread(std::string_view line);
}  // namespace detail

// What `fn` returns when the framework calls it with a token.
template <class F>
using gui_result_t =
    decltype(std::declval<F&>()(detail::relay_gui_token(std::declval<const GuiToken&>())));

// Queues `fn` for the GUI thread, fire and forget; jobs run in the order they
// were posted. `fn` takes a GuiToken (by value or by reference). False when
// the event loop has ended and takes no more jobs.
template <class F>
bool post(F fn) {
  return detail::post_job(
      [fn = std::move(fn)](const GuiToken& token) mutable { fn(detail::relay_gui_token(token)); });
}

// The text of every operation that needs a loop that has already ended.
inline constexpr std::string_view kLoopGoneText = "the event loop has ended";

// Runs `fn` on the GUI thread and waits for its result. On the GUI thread it
// runs at once, so it can never wait for itself.
template <class F>
auto run_on_gui(F fn) -> std::expected<gui_result_t<F>, std::string> {
  using T = gui_result_t<F>;
  if (const auto token = GuiToken::here()) {
    if constexpr (std::is_void_v<T>) {
      fn(detail::relay_gui_token(*token));
      return {};
    } else {
      return fn(detail::relay_gui_token(*token));
    }
  }
  std::promise<T> promise;
  auto future = promise.get_future();
  const bool queued =
      post([promise = std::move(promise), fn = std::move(fn)](const GuiToken& token) mutable {
        try {
          if constexpr (std::is_void_v<T>) {
            fn(detail::relay_gui_token(token));
            promise.set_value();
          } else {
            promise.set_value(fn(detail::relay_gui_token(token)));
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

// The one way code called from C (GLib, GTK, WebKit, libcurl) keeps its
// exceptions: one that unwound into C frames would end the process at best.
#pragma once

#include <exception>
#include <string_view>
#include <utility>

namespace trellis {

// What a failure is called when what was thrown is no std::exception.
inline constexpr std::string_view kUnknownFailureText = "unknown error";

// Runs `fn` and gives its result. Whatever it throws stops here:
// `on_failure` then gets the exception's text and gives the result instead.
// `on_failure` must not throw itself.
template <class F, class OnFailure>
auto catch_all(F&& fn, OnFailure&& on_failure) noexcept -> decltype(std::forward<F>(fn)()) {
  try {
    return std::forward<F>(fn)();
  } catch (const std::exception& error) {
    return std::forward<OnFailure>(on_failure)(std::string_view(error.what()));
  } catch (...) {
    return std::forward<OnFailure>(on_failure)(kUnknownFailureText);
  }
}

}  // namespace trellis

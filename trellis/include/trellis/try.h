// Error propagation for std::expected: the one spelling of "stop at the first
// error and hand it to the caller", so that a function body reads as its
// steps.
#pragma once

#include <expected>
#include <utility>

// Evaluates `expr` (a std::expected), returns its error from the enclosing
// function when it holds one, and otherwise names its value `var` (a
// reference into a local that lives to the end of the scope).
#define TRELLIS_TRY(var, expr)                                    \
  auto var##_trellis_try = (expr);                                \
  if (!var##_trellis_try) {                                       \
    return std::unexpected(std::move(var##_trellis_try).error()); \
  }                                                               \
  auto&& var = *std::move(var##_trellis_try)

// The same for an expression whose value is not needed.
#define TRELLIS_TRY_VOID(expr)                                       \
  do {                                                               \
    auto trellis_try_result = (expr);                                \
    if (!trellis_try_result) {                                       \
      return std::unexpected(std::move(trellis_try_result).error()); \
    }                                                                \
  } while (false)

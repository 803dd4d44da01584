// Walking UTF-8 text the way the Encoding Standard's decoder does, shared by
// the URL parser's input check and the host parser's repair.
#pragma once

#include <cstddef>
#include <string_view>

namespace weburl::detail {

// Calls ill_formed(position, length) for each maximal ill-formed subsequence
// of `in` (what one U+FFFD replaces), in order; stops when it returns false.
template <class IllFormed>
void for_each_ill_formed_utf8(std::string_view in, IllFormed ill_formed) {
  std::size_t i = 0;
  const std::size_t n = in.size();
  for (;;) {
    while (i < n && static_cast<unsigned char>(in[i]) < 0x80) ++i;
    if (i == n) return;
    const auto b = static_cast<unsigned char>(in[i]);
    std::size_t needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
      needed = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
      needed = 3;
    } else {
      if (!ill_formed(i, std::size_t{1})) return;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t seen = 0;
    while (seen < needed && j < n) {
      const auto cb = static_cast<unsigned char>(in[j]);
      if (cb < lower || cb > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++seen;
    }
    if (seen != needed && !ill_formed(i, j - i)) return;
    i = j;
  }
}

}  // namespace weburl::detail

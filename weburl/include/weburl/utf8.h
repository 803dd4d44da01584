// UTF-8 decoding and the Unicode white-space property, for every layer above.
// The decoding is ICU's: U8_NEXT treats an ill-formed sequence the way the
// Encoding Standard's decoder and the Unicode Standard's "maximal subpart"
// practice do, so one U+FFFD stands for each ill-formed piece and every
// caller counts the same pieces.
#pragma once

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace weburl {

// One step of UTF-8 decoding. An ill-formed sequence yields `valid` false,
// U+FFFD, and the length of its maximal subpart (at least 1).
struct Utf8Step {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

// Decodes the code point that starts at `pos` (which must be before the end).
inline Utf8Step decode_utf8_at(std::string_view text, std::size_t pos) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t next = pos;
  UChar32 code = 0;
  U8_NEXT(bytes, next, text.size(), code);
  if (code < 0) return {0xFFFD, next - pos, false};
  return {static_cast<char32_t>(code), next - pos, true};
}

// True when the bytes form well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
inline bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Utf8Step step = decode_utf8_at(text, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

// Appends `code_point` (a scalar value) in UTF-8.
inline void append_utf8(std::string& out, char32_t code_point) {
  std::uint8_t bytes[U8_MAX_LENGTH];
  std::size_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(code_point));
  out.append(reinterpret_cast<const char*>(bytes), length);
}

// The Unicode White_Space property, as the ICU the program is built with
// knows it.
inline bool is_unicode_white_space(char32_t code_point) {
  return u_isUWhiteSpace(static_cast<UChar32>(code_point)) != 0;
}

}  // namespace weburl

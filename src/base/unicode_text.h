// Small UTF-8 helpers shared by the start-up and command rules. The code
// point properties come from ICU, so they follow the ICU version the program
// is built with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmo {

// One step of UTF-8 decoding. An ill-formed sequence yields `valid` false and
// the length of its maximal subpart (at least 1), as the Unicode Standard
// counts replacement characters.
struct Utf8Step {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

Utf8Step decode_utf8_at(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);

// Trims code points with the Unicode White_Space property at both ends. A
// byte of an ill-formed sequence is no white space and stops the trimming.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace pelmo

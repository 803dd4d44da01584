// The program's one Unicode text rule of its own; UTF-8 decoding, validity and
// the White_Space property come from weburl/utf8.h (ICU), so they follow the
// ICU version the program is built with.
#pragma once

#include <string_view>

namespace pelmo {

// Trims code points with the Unicode White_Space property at both ends. A
// byte of an ill-formed sequence is no white space and stops the trimming.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace pelmo

#pragma once

#include <string_view>

namespace signin {

// Strips characters with the Unicode White_Space property from both ends.
// The other shells of the platform trim this way, so a value that one of them
// accepts must be read the same here. Text that is not valid UTF-8 is trimmed
// only of ASCII white space.
std::string_view trim_unicode_space(std::string_view text);

// Strips the four JSON white-space characters (blank, tab, CR, LF) and the
// other ASCII white space (form feed, vertical tab) from both ends.
std::string_view trim_ascii_space(std::string_view text);

}  // namespace signin

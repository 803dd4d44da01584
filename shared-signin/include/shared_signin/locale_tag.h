#pragma once

#include <string_view>

namespace signin {

// True when one locale value (LANG, or one entry of LANGUAGE) names Persian:
// its language part, before the first "-", ".", "@" or "_", is fa, fas, per,
// pes or prs in any ASCII letter case.
bool is_persian_locale_tag(std::string_view tag);

}  // namespace signin

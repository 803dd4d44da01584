// The main window's title, Persian or English by the user's locale.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/env_reader.h"

namespace pelmo {

// "کیفپولِ رمزارز": the zero width non-joiner (U+200C) and the kasra (U+0650)
// belong to the title and must survive every copy and normalisation.
inline constexpr std::string_view kPersianTitle =
    "\u06A9\u06CC\u0641\u200C\u067E\u0648\u0644\u0650\u0020\u0631\u0645\u0632\u0627\u0631\u0632";
inline constexpr std::string_view kEnglishTitle = "Crypto Wallet";

// Does a locale value name Persian? The sign-in library shared by the
// platform's shells owns the real test. It trims the value and reads only its
// language part by itself; splitting LANGUAGE's list is the caller's job.
using LocaleTagTest = std::function<bool(std::string_view tag)>;

std::string window_title_for_locale_with(const EnvReader& env, const LocaleTagTest& is_persian);

// Reads the process environment. The window side passes the sign-in
// library's Persian test; these rules stay free of that library.
std::string window_title_for_locale(const LocaleTagTest& is_persian);

}  // namespace pelmo

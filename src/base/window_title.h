// The main window's title, Persian or English by the user's locale.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/env_reader.h"
#include "pelmo/build_settings.h"

namespace pelmo {

// "کیفپولِ رمزارز": the zero width non-joiner (U+200C) and the kasra (U+0650)
// belong to the title and must survive every copy and normalisation. Both
// titles come from the build settings, which name the launcher with them too.
inline constexpr std::string_view kPersianTitle = build::kPersianTitle;
inline constexpr std::string_view kEnglishTitle = build::kEnglishTitle;

// Does a locale value name Persian? The sign-in library shared by the
// platform's shells owns the real test. It trims the value and reads only its
// language part by itself; splitting LANGUAGE's list is the caller's job.
using LocaleTagTest = std::function<bool(std::string_view tag)>;

std::string window_title_for_locale_with(const EnvReader& env, const LocaleTagTest& is_persian);

// Reads the process environment. The window side passes the sign-in
// library's Persian test; these rules stay free of that library.
std::string window_title_for_locale(const LocaleTagTest& is_persian);

}  // namespace pelmo

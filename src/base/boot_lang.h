// The boot language handed to the panel page as window.__PL_BOOT_LANG.
#pragma once

#include <string>

#include "base/env_reader.h"

namespace pelmo {

// The first of LC_ALL, LC_MESSAGES and LANG whose language part, lower-cased
// by the full Unicode mapping, is exactly two bytes of UTF-8; else empty.
// LANGUAGE plays no part, so the page and the window title may disagree.
std::string boot_lang_with(const EnvReader& env);

std::string boot_lang();

}  // namespace pelmo

// Kept apart from window_title.cpp so that the pure title rules build and are
// tested without the sign-in library.
#include "locale_tag.h"
#include "main/window_title.h"

namespace pelmo {

std::string window_title_for_locale() {
  return window_title_for_locale(signin::is_persian_locale_tag);
}

}  // namespace pelmo

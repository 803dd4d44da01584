#include "shared_signin/locale_tag.h"

#include <array>
#include <string>

#include "signin_text.h"

namespace signin {

bool is_persian_locale_tag(std::string_view tag) {
  tag = trim_unicode_space(tag);
  if (tag.empty()) return false;
  const std::string_view language = tag.substr(0, tag.find_first_of("-.@_"));
  std::string lowered(language);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::string_view, 5> kPersianCodes = {"fa", "fas", "per", "pes",
                                                                    "prs"};
  for (const std::string_view code : kPersianCodes) {
    if (lowered == code) return true;
  }
  return false;
}

}  // namespace signin

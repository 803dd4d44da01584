#include "base/boot_lang.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <optional>
#include <string_view>

namespace pelmo {

namespace {

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale: no Turkish or Lithuanian special casing from the
  // process's own locale.
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

}  // namespace

std::string boot_lang_with(const EnvReader& env) {
  for (const std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::optional<std::string> value = read_env_text(env, name);
    if (!value) continue;
    std::string_view language = *value;
    language = language.substr(0, language.find_first_of("_.-@"));
    std::string lowered = unicode_lower(language);
    if (lowered.size() == 2) return lowered;
  }
  return {};
}

std::string boot_lang() {
  return boot_lang_with(process_env_reader());
}

}  // namespace pelmo

#include "base/window_title.h"

#include <array>
#include <optional>

#include "base/unicode_text.h"

namespace pelmo {

namespace {

// LANGUAGE is a colon list; only its first non-empty entry counts.
std::optional<std::string> first_language_entry(std::string_view list) {
  list = trim_unicode_white_space(list);
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    const std::string_view piece = trim_unicode_white_space(list.substr(0, colon));
    if (!piece.empty()) return std::string(piece);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

std::string window_title_for_locale_with(const EnvReader& env, const LocaleTagTest& is_persian) {
  std::optional<std::string> locale;
  for (const std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::optional<std::string> value = read_env_text(env, name);
    if (!value) continue;
    const std::string_view trimmed = trim_unicode_white_space(*value);
    if (!trimmed.empty()) {
      locale = std::string(trimmed);
      break;
    }
  }
  if (!locale) return std::string(kEnglishTitle);
  // The C locale asks for untranslated text, whatever LANGUAGE says.
  if (*locale == "C" || *locale == "POSIX" || locale->starts_with("C.")) {
    return std::string(kEnglishTitle);
  }

  std::string tag = *locale;
  if (const std::optional<std::string> language = read_env_text(env, "LANGUAGE")) {
    if (std::optional<std::string> entry = first_language_entry(*language)) tag = std::move(*entry);
  }
  return std::string(is_persian(tag) ? kPersianTitle : kEnglishTitle);
}

std::string window_title_for_locale(const LocaleTagTest& is_persian) {
  return window_title_for_locale_with(process_env_reader(), is_persian);
}

}  // namespace pelmo

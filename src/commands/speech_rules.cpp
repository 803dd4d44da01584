#include "commands/speech_rules.h"

#include <cmath>

#include "base/unicode_text.h"
#include "weburl/utf8.h"

namespace pelmo {

std::string_view cut_to_scalar_values(std::string_view text, std::size_t max) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < max && pos < text.size(); ++count) {
    pos += weburl::decode_utf8_at(text, pos).length;
  }
  return text.substr(0, pos);
}

bool is_blank_text(std::string_view text) {
  return trim_unicode_white_space(text).empty();
}

std::string speech_rate_argument(std::optional<double> rate) {
  float value = static_cast<float>(rate.value_or(1.0));
  // JSON numbers are never NaN; should one arrive anyway it reads as the
  // normal rate instead of an undefined conversion below.
  if (std::isnan(value)) value = 1.0f;
  if (value < 0.1f) value = 0.1f;
  if (value > 2.0f) value = 2.0f;
  const float scaled = (value - 1.0f) * 100.0f;
  return std::to_string(static_cast<int>(std::round(scaled)));
}

std::string speech_lang_argument(std::string_view lang) {
  return std::string(lang.substr(0, lang.find_first_of("-_")));
}

std::vector<std::string> speak_arguments(std::string_view text, std::optional<double> rate,
                                         std::optional<std::string_view> lang) {
  std::vector<std::string> args{"-r", speech_rate_argument(rate)};
  if (lang) {
    args.emplace_back("-l");
    args.push_back(speech_lang_argument(*lang));
  }
  args.emplace_back("--");
  args.emplace_back(text);
  return args;
}

}  // namespace pelmo

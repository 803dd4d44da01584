#include "signin_text.h"

#include <weburl/utf8.h>

namespace signin {
namespace {

bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim_unicode_space(std::string_view text) {
  if (!weburl::is_valid_utf8(text)) return trim_ascii_space(text);
  // Leading side: walk forward code point by code point.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const weburl::Utf8Step step = weburl::decode_utf8_at(text, begin);
    if (!weburl::is_unicode_white_space(step.code_point)) break;
    begin += step.length;
  }
  // Trailing side: step back to each code point's lead byte.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t lead = end - 1;
    while (lead > begin && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    if (!weburl::is_unicode_white_space(weburl::decode_utf8_at(text, lead).code_point)) break;
    end = lead;
  }
  return text.substr(begin, end - begin);
}

}  // namespace signin

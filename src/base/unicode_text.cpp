#include "base/unicode_text.h"

#include "weburl/utf8.h"

namespace pelmo {

namespace {

bool is_white_space_step(const weburl::Utf8Step& step) {
  return step.valid && weburl::is_unicode_white_space(step.code_point);
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const weburl::Utf8Step step = weburl::decode_utf8_at(text, begin);
    if (!is_white_space_step(step)) break;
    begin += step.length;
  }
  std::size_t end = begin;
  // Scanning forward keeps the decoding unambiguous; `end` follows the last
  // code point that is not white space.
  for (std::size_t pos = begin; pos < text.size();) {
    const weburl::Utf8Step step = weburl::decode_utf8_at(text, pos);
    pos += step.length;
    if (!is_white_space_step(step)) end = pos;
  }
  return text.substr(begin, end - begin);
}

}  // namespace pelmo

#include "weburl/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace weburl {
namespace {

// The pieces decode_utf8_at steps over, as (length, valid) pairs: an
// ill-formed piece is its maximal subpart, the Encoding Standard's count of
// replacement characters.
std::vector<std::pair<std::size_t, bool>> pieces(std::string_view text) {
  std::vector<std::pair<std::size_t, bool>> out;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decode_utf8_at(text, at);
    out.emplace_back(step.length, step.valid);
    at += step.length;
  }
  return out;
}

TEST(Utf8, StepsOverMaximalSubparts) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::size_t, bool>> pieces;
  };
  const Case cases[] = {
      {"a\xC3\xA9", {{1, true}, {2, true}}},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", {{3, true}, {4, true}}},
      {"\x80", {{1, false}}},                                  // lone continuation byte
      {"\xC0\x80", {{1, false}, {1, false}}},                  // overlong lead
      {"\xE0\x80\x80", {{1, false}, {1, false}, {1, false}}},  // overlong three-byte form
      {"\xED\xA0\x80", {{1, false}, {1, false}, {1, false}}},  // surrogate
      {"\xF4\x90\x80\x80", {{1, false}, {1, false}, {1, false}, {1, false}}},  // above U+10FFFF
      {"\xE2\x82", {{2, false}}},  // cut short at the end
      {"\xF0\x9F\x98"
       "a",
       {{3, false}, {1, true}}},  // cut short before ASCII
      {"\xFF", {{1, false}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pieces(c.text), c.pieces) << testing::PrintToString(c.text);
    bool all_valid = true;
    for (const auto& piece : c.pieces) all_valid &= piece.second;
    EXPECT_EQ(is_valid_utf8(c.text), all_valid) << testing::PrintToString(c.text);
  }
}

TEST(Utf8, AppendsEveryLength) {
  std::string out;
  for (char32_t code : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}) append_utf8(out, code);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t code : {U'\t', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                        U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_unicode_white_space(code)) << static_cast<unsigned>(code);
  }
  // Zero width space and the byte order mark are no White_Space.
  for (char32_t code : {U'a', U'\u200B', U'\uFEFF', U'\u180E', U'\uFFFD'}) {
    EXPECT_FALSE(is_unicode_white_space(code)) << static_cast<unsigned>(code);
  }
}

}  // namespace
}  // namespace weburl

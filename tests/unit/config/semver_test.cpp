#include "pelmo/config/semver.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace pelmo {
namespace {

struct ValidCase {
  std::string_view text;
  trellis::SemVer want;
};

TEST(ParseSemver, AcceptsTheGrammar) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const ValidCase cases[] = {
      {"1.0.0", {1, 0, 0, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-alpha", {1, 0, 0, "alpha", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x.7.z.92", {1, 0, 0, "x.7.z.92", ""}},
      {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
      // A leading zero is fine where the identifier is not a number.
      {"1.0.0-0abc", {1, 0, 0, "0abc", ""}},
      {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
      // Build identifiers may have leading zeros.
      {"1.0.0+001", {1, 0, 0, "", "001"}},
      {"1.0.0+21AF26D3----117B344092BD", {1, 0, 0, "", "21AF26D3----117B344092BD"}},
      {"18446744073709551615.0.0", {kMax, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_semver(c.text);
    ASSERT_TRUE(got.has_value()) << semver_error_text(got.error().kind);
    EXPECT_EQ(*got, c.want);
  }
}

struct InvalidCase {
  std::string_view text;
  SemVerError::Kind kind;
  std::size_t position;
};

TEST(ParseSemver, RefusesWhatTheGrammarRefuses) {
  using Kind = SemVerError::Kind;
  const InvalidCase cases[] = {
      {"", Kind::not_a_number, 0},
      {"1", Kind::expected_dot, 1},
      {"1.0", Kind::expected_dot, 3},
      {"1.0.", Kind::not_a_number, 4},
      {"v1.0.0", Kind::not_a_number, 0},
      {"1.x.0", Kind::not_a_number, 2},
      {"01.0.0", Kind::leading_zero, 0},
      {"1.00.0", Kind::leading_zero, 2},
      {"1.0.00", Kind::leading_zero, 4},
      {"18446744073709551616.0.0", Kind::number_too_large, 0},
      {"1.0.0-", Kind::empty_identifier, 6},
      {"1.0.0-a..b", Kind::empty_identifier, 8},
      {"1.0.0-a.", Kind::empty_identifier, 8},
      {"1.0.0-+b", Kind::empty_identifier, 6},
      {"1.0.0+", Kind::empty_identifier, 6},
      {"1.0.0+a..b", Kind::empty_identifier, 8},
      {"1.0.0-01", Kind::leading_zero, 6},
      {"1.0.0-alpha.007", Kind::leading_zero, 12},
      {"1.0.0-a_b", Kind::invalid_character, 7},
      {"1.0.0+a+b", Kind::invalid_character, 7},
      {"1.0.0-\xc3\xa9", Kind::invalid_character, 6},
      {"1.0.0 ", Kind::trailing_text, 5},
      {" 1.0.0", Kind::not_a_number, 0},
      {"1.0.0.0", Kind::trailing_text, 5},
      {"1.0.0x", Kind::trailing_text, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_semver(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, c.kind) << semver_error_text(got.error().kind);
    EXPECT_EQ(got.error().position, c.position);
  }
}

}  // namespace
}  // namespace pelmo

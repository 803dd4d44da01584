#include "pelmo/config/semver.h"

#include <iterator>
#include <limits>
#include <string>

#include "trellis/try.h"

namespace pelmo {
namespace {

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<trellis::SemVer, SemVerError> parse() {
    trellis::SemVer version;
    std::uint64_t* const core[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < std::size(core); ++i) {
      if (i > 0) {
        if (!peek('.')) return fail(SemVerError::Kind::expected_dot);
        ++pos_;
      }
      TRELLIS_TRY(n, number());
      *core[i] = n;
    }

    if (peek('-')) {
      ++pos_;
      TRELLIS_TRY(part, identifiers(Part::pre_release));
      version.pre_release = std::move(part);
    }
    if (peek('+')) {
      ++pos_;
      TRELLIS_TRY(part, identifiers(Part::build));
      version.build_metadata = std::move(part);
    }
    if (pos_ != text_.size()) return fail(SemVerError::Kind::trailing_text);
    return version;
  }

 private:
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  std::unexpected<SemVerError> fail(SemVerError::Kind kind) const {
    return std::unexpected(SemVerError{kind, pos_});
  }

  // <numeric identifier> ::= "0" | <positive digit> <digits>?
  std::expected<std::uint64_t, SemVerError> number() {
    const std::size_t start = pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) {
      return fail(SemVerError::Kind::not_a_number);
    }
    std::uint64_t value = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        pos_ = start;
        return fail(SemVerError::Kind::number_too_large);
      }
      value = value * 10 + digit;
      ++pos_;
    }
    if (text_[start] == '0' && pos_ - start > 1) {
      pos_ = start;
      return fail(SemVerError::Kind::leading_zero);
    }
    return value;
  }

  enum class Part { pre_release, build };

  // Dot-separated, non-empty identifiers of [0-9A-Za-z-]. In a pre-release
  // part an identifier of digits only is a number and takes no leading zero.
  std::expected<std::string_view, SemVerError> identifiers(Part part) {
    const std::size_t start = pos_;
    while (true) {
      const std::size_t id_start = pos_;
      bool digits_only = true;
      while (pos_ < text_.size() && is_identifier_char(text_[pos_])) {
        digits_only = digits_only && is_digit(text_[pos_]);
        ++pos_;
      }
      if (pos_ == id_start) {
        const bool ends_identifier =
            pos_ == text_.size() || text_[pos_] == '.' || text_[pos_] == '+';
        return fail(ends_identifier ? SemVerError::Kind::empty_identifier
                                    : SemVerError::Kind::invalid_character);
      }
      if (part == Part::pre_release && digits_only && text_[id_start] == '0' &&
          pos_ - id_start > 1) {
        pos_ = id_start;
        return fail(SemVerError::Kind::leading_zero);
      }
      if (!peek('.')) break;
      ++pos_;
    }
    // Only a build part may follow a pre-release part, and nothing follows
    // the build part.
    if (pos_ < text_.size() && !(part == Part::pre_release && text_[pos_] == '+')) {
      return fail(SemVerError::Kind::invalid_character);
    }
    return text_.substr(start, pos_ - start);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string_view semver_error_text(SemVerError::Kind kind) {
  switch (kind) {
    case SemVerError::Kind::empty_identifier:
      return "empty identifier";
    case SemVerError::Kind::leading_zero:
      return "number with a leading zero";
    case SemVerError::Kind::not_a_number:
      return "expected a number";
    case SemVerError::Kind::expected_dot:
      return "expected \".\"";
    case SemVerError::Kind::number_too_large:
      return "number too large";
    case SemVerError::Kind::invalid_character:
      return "invalid character";
    case SemVerError::Kind::trailing_text:
      return "unexpected text after the version";
  }
  return "invalid version";
}

std::expected<trellis::SemVer, SemVerError> parse_semver(std::string_view text) {
  return Parser(text).parse();
}

}  // namespace pelmo

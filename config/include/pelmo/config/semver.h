// Semantic Versioning 2.0.0 (semver.org): the package version of the
// application is parsed by the grammar, not taken apart by hand.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "trellis/context.h"

namespace pelmo {

struct SemVerError {
  enum class Kind {
    empty_identifier,   // "1..0", "1.0.0-", "1.0.0-a..b", "1.0.0+"
    leading_zero,       // "01.0.0", "1.0.0-01"
    not_a_number,       // "1.x.0", "v1.0.0"
    expected_dot,       // "1.0", "1-0-0"
    number_too_large,   // beyond 64 bits
    invalid_character,  // "1.0.0-a_b", "1.0.0+a+b"
    trailing_text,      // "1.0.0 ", "1.0.0.0"
  };
  Kind kind;
  std::size_t position;  // byte offset into the text where it went wrong
};

// A short English text naming the error, for diagnostics.
std::string_view semver_error_text(SemVerError::Kind kind);

// MAJOR.MINOR.PATCH, then an optional "-" pre-release and an optional "+"
// build part, exactly as the grammar of Semantic Versioning 2.0.0 has it.
std::expected<trellis::SemVer, SemVerError> parse_semver(std::string_view text);

}  // namespace pelmo

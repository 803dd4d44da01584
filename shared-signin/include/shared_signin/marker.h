#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace signin {

// The most the marker reader takes in: one signed 64-bit number and a
// newline (21 bytes at most as written), with room for blanks put around it
// by hand. A longer file is no marker.
inline constexpr std::size_t kMaxMarkerBytes = 64;

// The marker text's value: trimmed, then an optional "+" or "-" and digits
// only, in the signed 64-bit range. Anything else (and text that is not valid
// UTF-8) reads as 0.
std::int64_t parse_signed_out_at(std::string_view text);

// The value a sign-out writes: the larger of now and old + 1, so that the
// marker rises even when the clock went backwards.
std::int64_t next_signed_out_at(std::int64_t now, std::int64_t old);

// The sign-out marker of `dir`, 0 when missing, unreadable or damaged, when
// it is not a regular file or is longer than kMaxMarkerBytes, and when the
// directory is not this user's own. Never waits for a writer.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);

// Raises the marker of `dir` to `next_signed_out_at(now_ms(), old)`. Every
// failure is ignored.
void bump_signed_out_at(const std::filesystem::path& dir);

}  // namespace signin

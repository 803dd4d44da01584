// Shared by the fuzz targets: a failed invariant prints what broke and the
// values involved, then aborts, which libFuzzer records as a crash with the
// input that caused it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo_fuzz {

// The reference glob of the pattern targets: "*" matches any run of bytes,
// everything else itself.
inline bool glob_matches(std::string_view pattern, std::string_view text) {
  // reach[j]: the pattern read so far matches text[0, j).
  std::vector<char> reach(text.size() + 1, 0);
  reach[0] = 1;
  for (const char p : pattern) {
    if (p == '*') {
      for (std::size_t j = 1; j <= text.size(); ++j) reach[j] = reach[j] || reach[j - 1];
    } else {
      for (std::size_t j = text.size(); j > 0; --j) reach[j] = reach[j - 1] && text[j - 1] == p;
      reach[0] = 0;
    }
  }
  return reach[text.size()] != 0;
}

// The bytes as a C string literal would spell them, so that a report shows
// NULs, controls and stray UTF-8 bytes.
inline std::string show(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += c;
    } else if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  out += '"';
  return out;
}

[[noreturn]] inline void fail(const char* condition, const char* file, int line,
                              const std::string& detail) {
  std::fprintf(stderr, "\n%s:%d: invariant broken: %s\n%s\n", file, line, condition,
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Well-formed UTF-8 as the Unicode Standard's table of well-formed byte
// sequences has it.
inline bool is_well_formed_utf8(std::string_view text) {
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    const unsigned char b = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    if (byte(i + 1) < low || byte(i + 1) > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace pelmo_fuzz

// `detail` is only evaluated when the condition fails.
#define FUZZ_CHECK(condition, detail)                                               \
  do {                                                                              \
    if (!(condition)) ::pelmo_fuzz::fail(#condition, __FILE__, __LINE__, (detail)); \
  } while (false)

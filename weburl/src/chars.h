// Character classes, percent-encode sets and special schemes of the WHATWG
// URL Standard, shared by the URL parser and the pattern compiler.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace weburl::detail {

constexpr bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alphanumeric(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
constexpr bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char to_ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
constexpr int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One bit per percent-encode set; each set includes the ones before it
// except that fragment and query branch off the C0 control set separately.
using EncodeSet = std::uint8_t;
inline constexpr EncodeSet kC0ControlSet = 1;
inline constexpr EncodeSet kFragmentSet = 2;
inline constexpr EncodeSet kQuerySet = 4;
inline constexpr EncodeSet kSpecialQuerySet = 8;
inline constexpr EncodeSet kPathSet = 16;
inline constexpr EncodeSet kUserinfoSet = 32;

inline constexpr std::array<std::uint8_t, 256> kEncodeTable = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool c0 = c < 0x20 || c > 0x7E;
    const bool fragment = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    const bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    const bool special_query = query || c == '\'';
    const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    const bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                          (c >= '[' && c <= '^') || c == '|';
    t[static_cast<std::size_t>(c)] =
        static_cast<std::uint8_t>((c0 ? kC0ControlSet : 0) | (fragment ? kFragmentSet : 0) |
                                  (query ? kQuerySet : 0) | (special_query ? kSpecialQuerySet : 0) |
                                  (path ? kPathSet : 0) | (userinfo ? kUserinfoSet : 0));
  }
  return t;
}();

constexpr bool in_encode_set(char c, EncodeSet set) {
  return (kEncodeTable[static_cast<unsigned char>(c)] & set) != 0;
}

// Bytes of UTF-8 input: encoding a code point byte by byte gives the same
// text as encoding it whole, because every set holds all non-ASCII bytes.
inline void append_percent_encoded(std::string& out, char c, EncodeSet set) {
  if (in_encode_set(c, set)) {
    constexpr char kHex[] = "0123456789ABCDEF";
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  } else {
    out += c;
  }
}

inline bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// -1 where the scheme has no default port.
inline int default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return -1;
}

}  // namespace weburl::detail

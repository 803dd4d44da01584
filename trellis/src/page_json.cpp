/*
 * Parses JSON text by recursive descent, either a whole document into a JSON value or one string
 * literal at the front of a longer text. Each entry point makes a Parser for a single call over
 * the caller's bytes. The helpers share one cursor, p_: parse_value picks a helper by the next
 * byte, and objects and arrays call back into it one level deeper. A helper that returns false
 * ends the whole parse, wherever the cursor stands, and the caller gets nullopt instead of a
 * partial value.
 */
#include "trellis/page_json.h"

#include <weburl/utf8.h>

#include <charconv>
#include <cstring>
#include <string>

namespace trellis {
namespace {

using nlohmann::json;

// Holds bare pointers into the text, which must stay in place until the parse returns; the results
// own their bytes. An instance serves one parse, since neither the cursor nor lone_surrogate_ is
// ever reset.
class Parser {
 public:
  explicit Parser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<json> document() {
    json value;
    skip_space();
    if (!parse_value(value, 0)) return std::nullopt;
    skip_space();
    // Anything but white space after the value refuses the text. This is also what stops 01:
    // parse_number ends after the 0 and leaves the 1 here.
    if (p_ != end_) return std::nullopt;
    return value;
  }

  // Text after the closing quote is left unread, but the opening quote must be the very first
  // byte. literal_size counts source bytes with both quotes, so "ab",1 gives the text ab and a
  // size of 4.
  std::optional<PageJsonString> string_prefix() {
    if (p_ >= end_ || *p_ != '"') return std::nullopt;
    const char* begin = p_;
    PageJsonString out;
    if (!parse_string(out.text)) return std::nullopt;
    out.literal_size = static_cast<std::size_t>(p_ - begin);
    out.lone_surrogate = lone_surrogate_;
    return out;
  }

 private:
  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool literal(std::string_view word) {
    // The length test has to come first, as memcmp would otherwise read past end_.
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // Expects white space to be skipped already. depth is the number of containers around this
  // value; only an object or array adds to it. The target may be set before the input proves good,
  // so it means nothing after false.
  bool parse_value(json& out, std::size_t depth) {
    if (p_ >= end_) return false;
    switch (*p_) {
      case '{':
        return parse_object(out, depth + 1);
      case '[':
        return parse_array(out, depth + 1);
      case '"': {
        std::string text;
        if (!parse_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      default:
        return parse_number(out);
    }
  }

  bool parse_object(json& out, std::size_t depth) {
    // Bounds the recursion, and so the stack that nested input can use. The outermost container
    // has depth 1, so exactly kMaxJsonDepth levels are accepted.
    if (depth > kMaxJsonDepth) return false;
    ++p_;  // {
    out = json::object();
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_space();
      std::string key;
      if (p_ >= end_ || *p_ != '"' || !parse_string(key)) return false;
      skip_space();
      if (p_ >= end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      json value;
      if (!parse_value(value, depth)) return false;
      // A repeated key keeps its last value, as JSON.parse does.
      out[std::move(key)] = std::move(value);
      skip_space();
      if (p_ >= end_) return false;
      // After a comma the loop insists on another key, so a trailing comma as in {"a":1,} fails at
      // the closing brace.
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return true;
    }
  }

  bool parse_array(json& out, std::size_t depth) {
    if (depth > kMaxJsonDepth) return false;
    ++p_;  // [
    out = json::array();
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_space();
      json value;
      if (!parse_value(value, depth)) return false;
      out.push_back(std::move(value));
      skip_space();
      if (p_ >= end_) return false;
      // A trailing comma fails here too: for [1,] parse_value meets the bracket, which starts no
      // value.
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return true;
    }
  }

  // Reads exactly four hex digits, the first being the most significant: 00e9 gives 0xE9.
  bool hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // Expects the cursor on the opening quote and leaves it behind the closing one. Decoded text is
  // appended to the target, which callers pass in empty.
  bool parse_string(std::string& out) {
    ++p_;  // "
    for (;;) {
      // Copy the plain run up to the next quote, escape or control byte.
      const char* run = p_;
      // The cast matters where char is signed: a UTF-8 byte of 0x80 or more would be negative and
      // be taken for a control byte.
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20)
        ++p_;
      out.append(run, p_);
      if (p_ >= end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      ++p_;  // backslash
      if (p_ >= end_) return false;
      const char escape = *p_++;
      switch (escape) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          std::uint32_t code = 0;
          if (!hex4(code)) return false;
          // Six more bytes are needed for a second escape, which must follow directly for the two
          // halves to form a pair.
          if (code >= 0xD800 && code <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            const char* back = p_;
            p_ += 2;
            std::uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
              // 0x1F600.
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else {
              p_ = back;  // not a pair: the high half stands alone
              code = 0xFFFD;
              lone_surrogate_ = true;
            }
          } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
            lone_surrogate_ = true;
          }
          weburl::append_utf8(out, static_cast<char32_t>(code));
          break;
        }
        default:
          return false;
      }
    }
  }

  // Checks the JSON grammar by hand first, because from_chars alone would also take forms such as
  // inf or 1. with no digit after the point.
  bool parse_number(json& out) {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ >= end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      integral = false;
      ++p_;
      const char* digits = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == digits) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* digits = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == digits) return false;
    }
    // Integers keep their exact value where 64 bits hold it, as the JSON
    // library's own parser does; everything else is a double.
    if (integral) {
      if (*start == '-') {
        std::int64_t value = 0;
        if (std::from_chars(start, p_, value).ec == std::errc()) {
          out = value;
          return true;
        }
      } else {
        std::uint64_t value = 0;
        // 18446744073709551615 still fits here; one more overflows and falls through to the double
        // below.
        if (std::from_chars(start, p_, value).ec == std::errc()) {
          out = value;
          return true;
        }
      }
    }
    double value = 0;
    const auto result = std::from_chars(start, p_, value);
    // JSON.stringify writes no number beyond a double's range.
    if (result.ec != std::errc() || result.ptr != p_) return false;
    out = value;
    return true;
  }

  const char* p_;
  const char* end_;
  // Set once a surrogate without its partner was replaced by U+FFFD, so that string_prefix can
  // report that the text differs from its source.
  bool lone_surrogate_ = false;
};

}  // namespace

std::optional<nlohmann::json> parse_page_json(std::string_view text) {
  return Parser(text).document();
}

std::optional<PageJsonString> parse_page_json_string(std::string_view text) {
  return Parser(text).string_prefix();
}

}  // namespace trellis

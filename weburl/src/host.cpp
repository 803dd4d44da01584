#include "host.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf16.h>
#include <unicode/utypes.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "chars.h"
#include "weburl/utf8.h"

namespace weburl::detail {

namespace {

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char c) {
  const auto b = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

struct UidnaCloser {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

// The options the URL Standard fixes for UTS #46: CheckHyphens,
// UseSTD3ASCIIRules and VerifyDnsLength off (so no flags for them),
// CheckBidi and CheckJoiners on, nontransitional processing.
const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, UidnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    if (U_FAILURE(status)) p = nullptr;
    return std::unique_ptr<UIDNA, UidnaCloser>(p);
  }();
  return instance.get();
}

// ICU reports these whatever the options; with CheckHyphens and
// VerifyDnsLength off the Standard does not count them as failures.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU 72 carries the UTS #46 mapping table of Unicode 15.0. Version 15.1
// maps these formerly disallowed code points (a capital whose small form is
// valid, compatibility ideographs whose decomposition was corrected) and
// ignores the deprecated format controls, which the URL Standard follows.
char32_t uts46_update(char32_t cp) {
  switch (cp) {
    case 0x04C0:
      return 0x04CF;
    case 0x1E9E:
      return 0x00DF;
    case 0x2183:
      return 0x2184;
    case 0x2F868:
      return 0x36FC;
    case 0x2F874:
      return 0x5F53;
    case 0x2F91F:
      return 0x243AB;
    case 0x2F95F:
      return 0x7AEE;
    case 0x2F9BF:
      return 0x45D7;
    default:
      return cp;
  }
}

bool uts46_now_ignored(char32_t cp) {
  return cp == 0x180E || (cp >= 0x206A && cp <= 0x206F);
}

// Well-formed UTF-8 to UTF-16, with the table updates above applied.
std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decode_utf8_at(s, i);
    i += step.length;
    const char32_t cp = step.code_point;
    if (uts46_now_ignored(cp)) continue;
    char16_t units[U16_MAX_LENGTH];
    std::size_t length = 0;
    U16_APPEND_UNSAFE(units, length, static_cast<UChar32>(uts46_update(cp)));
    out.append(units, length);
  }
  return out;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && to_ascii_lower(label[0]) == 'x' && to_ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// The URL Standard's short cut: an ASCII domain none of whose labels (split
// on "." only) starts with "xn--" comes out of domain to ASCII lower-cased.
// Any other domain goes through UTS #46, so that Punycode labels are decoded
// and checked like every other label.
bool is_plain_ascii(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  for (std::size_t start = 0;;) {
    const std::size_t dot = domain.find('.', start);
    if (starts_with_ace_prefix(domain.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string percent_decode(std::string_view in) {
  if (in.find('%') == std::string_view::npos) return std::string(in);
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
        hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// One IPv4 number: decimal, "0x" hex or "0" octal. Values saturate above
// 2^32 so that overlong inputs stay failures without overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  if (in.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : in) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

bool ends_in_number(std::string_view in) {
  if (in.empty()) return false;
  std::string_view s = in;
  if (s.back() == '.') s.remove_suffix(1);
  if (s.empty()) return false;
  std::size_t dot = s.rfind('.');
  std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view in) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::string_view s = in;
  if (!s.empty() && s.back() == '.' && s.size() > 1) s.remove_suffix(1);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      if (count == 4) return std::nullopt;
      auto v = parse_ipv4_number(s.substr(start, i - start));
      if (!v) return std::nullopt;
      numbers[count++] = *v;
      start = i + 1;
    }
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = in.size();
  auto c_at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
  if (c_at(p) == ':') {
    if (c_at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (c_at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (c_at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && c_at(p) != -1 && is_ascii_hex_digit(static_cast<char>(c_at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(c_at(p))));
      ++p;
      ++length;
    }
    if (c_at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c_at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c_at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (c_at(p) == -1 || !is_ascii_digit(static_cast<char>(c_at(p)))) return std::nullopt;
        while (c_at(p) != -1 && is_ascii_digit(static_cast<char>(c_at(p)))) {
          int number = c_at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(
            address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (c_at(p) == ':') {
      ++p;
      if (c_at(p) == -1) return std::nullopt;
    } else if (c_at(p) != -1) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    constexpr char kHex[] = "0123456789abcdef";
    unsigned v = address[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 0xF;
      if (d || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

std::optional<std::string> parse_opaque_host(std::string_view in) {
  for (char c : in) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
  }
  std::string out;
  out.reserve(in.size());
  for (char c : in) append_percent_encoded(out, c, kC0ControlSet);
  return out;
}

using IdnaCall = int32_t (*)(const UIDNA*, const UChar*, int32_t, UChar*, int32_t, UIDNAInfo*,
                             UErrorCode*);

// One ICU call on a whole name; its error bits are added to `errors`.
std::optional<std::u16string> run_idna(IdnaCall call, std::u16string_view src,
                                       std::uint32_t& errors) {
  const UIDNA* idna = uts46();
  if (!idna) return std::nullopt;
  std::u16string dest(src.size() * 2 + 64, u'\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = call(idna, src.data(), static_cast<int32_t>(src.size()), dest.data(),
                     static_cast<int32_t>(dest.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    dest.assign(static_cast<std::size_t>(len), u'\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    len = call(idna, src.data(), static_cast<int32_t>(src.size()), dest.data(),
               static_cast<int32_t>(dest.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  errors |= info.errors;
  dest.resize(static_cast<std::size_t>(len));
  return dest;
}

// RFC 5893: a name with a right-to-left label is a "Bidi domain name", and
// then every one of its labels must satisfy the Bidi rule.
bool has_right_to_left(std::u16string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    UChar32 cp;
    U16_NEXT(s.data(), i, s.size(), cp);
    const UCharDirection d = u_charDirection(cp);
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER) return true;
  }
  return false;
}

bool is_label_separator(char16_t c) {
  return c == u'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

// ICU rewrites each label in place within the whole name, which costs time
// quadratic in the number of labels. Names with many labels therefore go
// to ICU in slices of labels; when the whole name is a Bidi domain name,
// each slice carries one extra right-to-left label (Hebrew alef, valid on
// its own) so that ICU applies the Bidi rule to the slice as it would to the
// whole, and the label's output is cut off again.
constexpr std::size_t kLabelsPerCall = 64;
constexpr std::u16string_view kBidiProbeLabel = u".\u05D0";
constexpr std::u16string_view kBidiProbeOutput = u".xn--4db";

// UTS #46 since Unicode 15.1: with CheckHyphens off, a label must still not
// start with "xn--" after decoding ("xn--xn---epa" is "xn--é"). ICU 72
// reports such a label only as a hyphen in the third and fourth places,
// which the URL Standard ignores. Each Punycode label of the ASCII result is
// decoded on its own, which keeps the cost linear in the name's length.
bool has_decoded_ace_prefix(std::string_view ascii) {
  const UIDNA* idna = uts46();
  if (!idna) return true;
  for (std::size_t start = 0;;) {
    const std::size_t dot = ascii.find('.', start);
    const std::string_view label = ascii.substr(start, dot - start);
    if (starts_with_ace_prefix(label)) {
      // Every Punycode digit yields at most one code point of four bytes.
      std::string decoded(label.size() * 4 + 4, '\0');
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      UErrorCode status = U_ZERO_ERROR;
      const int32_t length = uidna_labelToUnicodeUTF8(
          idna, label.data(), static_cast<int32_t>(label.size()), decoded.data(),
          static_cast<int32_t>(decoded.size()), &info, &status);
      if (U_FAILURE(status) || length < 0) return true;
      decoded.resize(static_cast<std::size_t>(length));
      if (starts_with_ace_prefix(decoded)) return true;
    }
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

std::optional<std::string> idna_to_ascii(std::u16string_view src) {
  std::vector<std::u16string_view> slices;
  std::size_t start = 0, labels = 0;
  for (std::size_t i = 0; i < src.size(); ++i) {
    if (is_label_separator(src[i]) && ++labels % kLabelsPerCall == 0) {
      slices.push_back(src.substr(start, i - start));
      start = i + 1;
    }
  }
  slices.push_back(src.substr(start));

  std::uint32_t errors = 0;
  std::u16string ascii;
  if (slices.size() == 1) {
    auto out = run_idna(uidna_nameToASCII, src, errors);
    if (!out) return std::nullopt;
    ascii = std::move(*out);
  } else {
    bool bidi = false;
    for (std::u16string_view slice : slices) {
      std::uint32_t ignored = 0;
      auto unicode = run_idna(uidna_nameToUnicode, slice, ignored);
      if (!unicode) return std::nullopt;
      if (has_right_to_left(*unicode)) {
        bidi = true;
        break;
      }
    }
    std::u16string text;
    for (std::size_t k = 0; k < slices.size(); ++k) {
      text.assign(slices[k]);
      if (bidi) text += kBidiProbeLabel;
      auto out = run_idna(uidna_nameToASCII, text, errors);
      if (!out) return std::nullopt;
      std::u16string_view piece = *out;
      if (bidi) {
        if (!piece.ends_with(kBidiProbeOutput)) return std::nullopt;
        piece.remove_suffix(kBidiProbeOutput.size());
      }
      if (k) ascii += u'.';
      ascii += piece;
    }
  }
  if ((errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
  std::string result;
  result.reserve(ascii.size());
  for (char16_t c : ascii) {
    if (c >= 0x80) return std::nullopt;
    result += static_cast<char>(c);
  }
  // A label starting with "xn--" once decoded always has hyphens in its
  // third and fourth places, so only then can one be there.
  if ((errors & UIDNA_ERROR_HYPHEN_3_4) != 0 && has_decoded_ace_prefix(result)) return std::nullopt;
  return result;
}

}  // namespace

void append_utf8_sanitized(std::string_view in, std::string& out) {
  std::size_t copied = 0;  // the well-formed text before `copied` is in `out`
  for (std::size_t at = 0; at < in.size();) {
    if (static_cast<unsigned char>(in[at]) < 0x80) {
      ++at;
      continue;
    }
    const Utf8Step step = decode_utf8_at(in, at);
    if (!step.valid) {
      out.append(in.substr(copied, at - copied));
      out += "\xEF\xBF\xBD";
      copied = at + step.length;
    }
    at += step.length;
  }
  out.append(in.substr(copied));
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_plain_ascii(domain)) {
    result.assign(domain);
    for (char& c : result) c = to_ascii_lower(c);
  } else {
    std::string valid;
    valid.reserve(domain.size());
    append_utf8_sanitized(domain, valid);
    auto ascii = idna_to_ascii(to_utf16(valid));
    if (!ascii) return std::nullopt;
    result = std::move(*ascii);
  }
  if (result.empty()) return std::nullopt;
  for (char c : result) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  return result;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);
  const std::string decoded = percent_decode(input);
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return std::nullopt;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace weburl::detail

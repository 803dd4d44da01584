// The updater's lenient base64 decoder against a reference written from its
// rules. Input: a chunk's data.
//
// Rules: A-Z a-z 0-9 + / are the 64 symbols; tab, line feed, carriage return
// and blank are skipped anywhere; the first "=" ends the input, whatever
// follows; any other byte fails with "bad base64"; each symbol adds 6 bits
// and every full 8 bits make a byte; left-over bits are dropped.
// A decoded chunk also encodes (standard base64) and decodes back to itself.

#include <optional>
#include <string>

#include "commands/update_rules.h"
#include "fuzz_support.h"

namespace {

using pelmo_fuzz::show;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::optional<std::string> reference_decode(std::string_view data) {
  std::string out;
  unsigned bits = 0, count = 0;
  for (const char c : data) {
    if (c == '=') break;
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    const std::size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6 | static_cast<unsigned>(value)) & 0xFFFF;
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

std::string encode(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16 |
                   static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                   static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 63];
  }
  if (i < bytes.size()) {
    unsigned n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size())
      n |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = pelmo_fuzz::as_text(data, size);
  const auto decoded = pelmo::decode_base64_chunk(text);
  const auto expected = reference_decode(text);
  FUZZ_CHECK(decoded.has_value() == expected.has_value(),
             show(text) + (decoded ? " decodes" : " fails") + "; the reference says otherwise");
  if (!decoded) {
    FUZZ_CHECK(decoded.error() == pelmo::kBadBase64, std::string(decoded.error()));
    return 0;
  }
  FUZZ_CHECK(*decoded == *expected, show(text) + " decodes as " + show(*decoded) +
                                        ", the reference as " + show(*expected));
  const std::string again = encode(*decoded);
  const auto round = pelmo::decode_base64_chunk(again);
  FUZZ_CHECK(round && *round == *decoded, show(again) + " does not decode back");
  return 0;
}

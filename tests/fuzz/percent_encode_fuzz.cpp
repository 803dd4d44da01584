// The hand-off's percent-encoding of a component. Input: any bytes.
//
// - The output holds only the unreserved characters (letters, digits,
//   "-", ".", "_", "~") and "%" followed by two upper-case hexadecimal
//   digits, and decodes back to the input byte for byte.
// - Each unreserved input byte stands for itself; each other byte takes
//   three: "%" and its value.
// - The URL parser keeps such a text unchanged in a query, so what is sent
//   is what was encoded.

#include <string>

#include "fuzz_support.h"
#include "shared_signin/url/handoff.h"
#include "weburl/url.h"

namespace {

using pelmo_fuzz::show;

bool unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int upper_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = pelmo_fuzz::as_text(data, size);
  const std::string encoded = signin::percent_encode_component(text);

  std::string decoded;
  std::size_t plain = 0;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (unreserved(encoded[i])) {
      decoded += encoded[i];
      ++plain;
      continue;
    }
    FUZZ_CHECK(encoded[i] == '%' && i + 2 < encoded.size() && upper_hex(encoded[i + 1]) >= 0 &&
                   upper_hex(encoded[i + 2]) >= 0,
               "byte " + std::to_string(i) + " of " + show(encoded));
    decoded += static_cast<char>(upper_hex(encoded[i + 1]) * 16 + upper_hex(encoded[i + 2]));
    i += 2;
  }
  FUZZ_CHECK(decoded == text, show(text) + " encodes as " + show(encoded));
  std::size_t expected_plain = 0;
  for (const char c : text) expected_plain += unreserved(c) ? 1 : 0;
  FUZZ_CHECK(plain == expected_plain && encoded.size() == 3 * text.size() - 2 * plain,
             show(text) + " encodes as " + show(encoded));

  const auto url = weburl::Url::parse("https://h.example/?" + encoded);
  FUZZ_CHECK(url && url->href() == "https://h.example/?" + encoded,
             show(encoded) + " changes in a query");
  return 0;
}

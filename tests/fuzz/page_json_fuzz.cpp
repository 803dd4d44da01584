// The page-request JSON reader against nlohmann's parser. Input: any text.
//
// On well-formed UTF-8 both must accept the same texts and read the same
// values, with the reader's documented departures taken out of the
// comparison first:
// - a lone UTF-16 surrogate escape reads as U+FFFD (the reference gets the
//   text with such escapes spelled \uFFFD);
// - nesting deeper than kMaxJsonDepth is refused;
// - a number beyond a double's range (one that the reference reads as
//   infinity, or as zero from non-zero digits) is refused.
// A NUL byte can stand nowhere in JSON; nlohmann takes it for the end of
// the input, so the reference refuses any text that holds one.
// Every accepted value also writes out and reads back as itself.

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.h"
#include "trellis/page_json.h"

namespace {

using nlohmann::json;
using pelmo_fuzz::show;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at text[i], or -1.
long escape_at(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int h = hex_value(text[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// The text with every surrogate escape that is not half of a pair spelled
// \uFFFD. Outside strings nothing changes.
std::string without_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      ++i;
      continue;
    }
    const long unit = escape_at(text, i);
    if (unit < 0) {  // another escape, or a broken one: copied as it stands
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long next = escape_at(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += "\\uFFFD";
    } else {
      out.append(text.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

// Walks the reference's events for the nesting depth and for numbers a
// double cannot hold.
class Survey final : public nlohmann::json_sax<json> {
 public:
  std::size_t max_depth = 0;
  bool out_of_range = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t value, const string_t& raw) override {
    if (std::isinf(value)) out_of_range = true;
    if (value == 0) {
      const std::size_t mantissa_end = raw.find_first_of("eE");
      if (raw.substr(0, mantissa_end).find_first_of("123456789") != std::string::npos) {
        out_of_range = true;
      }
    }
    return true;
  }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool enter() {
    max_depth = std::max(max_depth, ++depth_);
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = pelmo_fuzz::as_text(data, size);
  const auto ours = trellis::parse_page_json(text);

  if (ours) {
    // What the reader accepted writes out and reads back unchanged.
    std::string written;
    try {
      written = ours->dump();
    } catch (const json::exception& e) {
      // Only bytes that were never UTF-8 can make the writer refuse.
      FUZZ_CHECK(!pelmo_fuzz::is_well_formed_utf8(text),
                 std::string("the value of ") + show(text) + " cannot be written: " + e.what());
    }
    if (!written.empty()) {
      const auto again = trellis::parse_page_json(written);
      FUZZ_CHECK(again && *again == *ours, show(written) + " does not read back");
    }
  }
  if (!pelmo_fuzz::is_well_formed_utf8(text)) return 0;

  const std::string reference_text = without_lone_surrogates(text);
  Survey survey;
  bool expected = text.find('\0') == std::string_view::npos &&
                  json::sax_parse(reference_text, &survey, json::input_format_t::json, true);
  json reference;
  if (expected) {
    reference = json::parse(reference_text);
    if (survey.max_depth > trellis::kMaxJsonDepth || survey.out_of_range) expected = false;
  }
  FUZZ_CHECK(ours.has_value() == expected,
             show(text) + (ours ? " is accepted" : " is refused") +
                 "; the reference says otherwise (depth " + std::to_string(survey.max_depth) +
                 (survey.out_of_range ? ", a number out of range)" : ")"));
  if (ours) {
    FUZZ_CHECK(*ours == reference,
               show(text) + " reads as " + ours->dump() + ", the reference as " + reference.dump());
  }
  return 0;
}

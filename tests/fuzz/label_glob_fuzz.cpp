// LabelGlob against a simple reference. Input: glob, line feed, label.
// Every glob compiles, keeps its text, and matches exactly the labels that a
// dynamic-programming glob ("*" any run of bytes, the rest itself) matches.

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "weburl/pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pelmo_fuzz::glob_matches;
  using pelmo_fuzz::show;
  const std::string_view text = pelmo_fuzz::as_text(data, size);
  const std::size_t newline = text.find('\n');
  const std::string_view source = text.substr(0, newline);
  const std::string_view label =
      newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  const auto glob = weburl::LabelGlob::compile(source);
  FUZZ_CHECK(glob.has_value(), "no glob is malformed: " + show(source));
  FUZZ_CHECK(glob->source_text() == source, show(glob->source_text()));
  const bool matches = glob->matches(label);
  FUZZ_CHECK(matches == glob_matches(source, label),
             "glob " + show(source) + (matches ? " matches " : " does not match ") + show(label) +
                 "; the reference says otherwise");
  return 0;
}

// The sign-out marker. Input: the marker file's bytes.
//
// - The text's value is what a reference reading gives: 0 unless the text is
//   well-formed UTF-8 that, trimmed of White_Space (ICU's property), is an
//   optional "+" or "-" and decimal digits within the signed 64-bit range.
// - Written into a real sign-in directory, the file reads as that value. A
//   file longer than any marker written (21 bytes) may instead read as 0:
//   the reader need not take in more than a marker can hold.
// - A bump raises it: afterwards the file holds the larger of old + 1 (old
//   itself at the top of the range) and the clock during the bump, in
//   decimal and a line feed, and reads back as exactly that.

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "fuzz_support.h"
#include "shared_signin/marker.h"
#include "shared_signin/record.h"

namespace {

using pelmo_fuzz::show;

std::filesystem::path g_dir;

// "-9223372036854775808" and a line feed.
constexpr std::size_t kLongestMarker = 21;

std::int64_t reference_value(std::string_view text) {
  if (!pelmo_fuzz::is_well_formed_utf8(text)) return 0;
  // Trim White_Space code points at both ends.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < n) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, n, c);
    if (!u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = n;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c = 0;
    U8_PREV(bytes, begin, prev, c);
    if (!u_isUWhiteSpace(c)) break;
    end = prev;
  }
  std::string_view number =
      text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
  bool negative = false;
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  if (number.empty()) return 0;
  __int128 value = 0;
  for (const char c : number) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > static_cast<__int128>(std::numeric_limits<std::int64_t>::max()) + 1) return 0;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int64_t>::max()) return 0;
  return static_cast<std::int64_t>(value);
}

void write_marker(std::string_view bytes) {
  const std::string path = (g_dir / "signed-out-at").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) std::abort();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

std::string read_marker() {
  std::string out;
  const std::string path = (g_dir / "signed-out-at").string();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

void remove_dir() {
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pelmo-marker-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  g_dir = pattern;
  std::atexit(remove_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = pelmo_fuzz::as_text(data, size);
  const std::int64_t expected = reference_value(text);
  const std::int64_t value = signin::parse_signed_out_at(text);
  FUZZ_CHECK(value == expected, show(text) + " reads as " + std::to_string(value) +
                                    ", the reference as " + std::to_string(expected));

  write_marker(text);
  const std::int64_t read = signin::read_signed_out_at(g_dir);
  FUZZ_CHECK(read == expected || (read == 0 && text.size() > kLongestMarker),
             "the file " + show(text) + " reads as " + std::to_string(read));

  const std::int64_t before = signin::now_ms();
  signin::bump_signed_out_at(g_dir);
  const std::int64_t after = signin::now_ms();
  const std::int64_t bumped = signin::read_signed_out_at(g_dir);
  FUZZ_CHECK(read_marker() == std::to_string(bumped) + "\n", show(read_marker()));
  const std::int64_t above = read == std::numeric_limits<std::int64_t>::max() ? read : read + 1;
  const bool from_old = bumped == above && above >= before;
  const bool from_clock = bumped > above && bumped >= before && bumped <= after;
  FUZZ_CHECK(from_old || from_clock, "after " + std::to_string(read) + " the bump wrote " +
                                         std::to_string(bumped) + " with the clock between " +
                                         std::to_string(before) + " and " + std::to_string(after));
  return 0;
}

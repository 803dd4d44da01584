#include "commands/update_rules.h"

#include <array>
#include <cmath>

namespace pelmo {

namespace {

constexpr signed char kSkip = -1;
constexpr signed char kEnd = -2;
constexpr signed char kBad = -3;

constexpr std::array<signed char, 256> make_base64_table() {
  std::array<signed char, 256> table{};
  for (auto& entry : table) entry = kBad;
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<signed char>(i);
    table['a' + i] = static_cast<signed char>(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<signed char>(52 + i);
  table['+'] = 62;
  table['/'] = 63;
  table['\t'] = kSkip;
  table['\n'] = kSkip;
  table['\r'] = kSkip;
  table[' '] = kSkip;
  table['='] = kEnd;
  return table;
}

constexpr std::array<signed char, 256> kBase64Table = make_base64_table();

}  // namespace

std::expected<std::string, std::string_view> decode_base64_chunk(std::string_view data) {
  // Six bits per symbol bound the output; sized once, trimmed at the end.
  std::string out(data.size() / 4 * 3 + 3, '\0');
  char* o = out.data();
  const auto value_of = [&](std::size_t i) {
    return static_cast<int>(kBase64Table[static_cast<unsigned char>(data[i])]);
  };
  std::uint32_t acc = 0;
  int bits = 0;
  const std::size_t n = data.size();
  std::size_t i = 0;
  while (i < n) {
    // Whole quads of symbols are the common case and need no accumulator.
    if (bits == 0 && i + 4 <= n) {
      const int a = value_of(i), b = value_of(i + 1), c = value_of(i + 2), d = value_of(i + 3);
      if ((a | b | c | d) >= 0) {
        const auto quad = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
        *o++ = static_cast<char>(quad >> 16);
        *o++ = static_cast<char>((quad >> 8) & 0xFF);
        *o++ = static_cast<char>(quad & 0xFF);
        i += 4;
        continue;
      }
    }
    const int value = value_of(i++);
    if (value >= 0) {
      acc = (acc << 6) | static_cast<std::uint32_t>(value);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        *o++ = static_cast<char>((acc >> bits) & 0xFF);
        acc &= (1u << bits) - 1;
      }
    } else if (value == kEnd) {
      break;
    } else if (value == kBad) {
      return std::unexpected(kBadBase64);
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

namespace {

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::expected<std::string, std::string_view> clean_installer_name(std::string_view filename) {
  if (const std::size_t cut = filename.find_last_of("/\\"); cut != std::string_view::npos) {
    filename.remove_prefix(cut + 1);
  }
  std::string name;
  for (const char c : filename) {
    if (is_name_char(c)) name.push_back(c);
  }
  const std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return std::unexpected(kBadInstallerName);
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > kMaxInstallerNameBytes) return std::unexpected(kBadInstallerName);
  return name;
}

std::expected<InstallerKind, std::string_view> installer_kind(std::string_view name) {
  std::string lower;
  lower.reserve(name.size());
  for (const char c : name) lower.push_back(ascii_lower(c));
  if (lower.ends_with(".exe")) return InstallerKind::kWindowsProgram;
  if (lower.ends_with(".msi")) return InstallerKind::kWindowsPackage;
  if (lower.ends_with(".appimage")) return InstallerKind::kAppImage;
  if (lower.ends_with(".deb")) return InstallerKind::kDebianPackage;
  return std::unexpected(kUnsupportedInstallerKind);
}

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  const double percent =
      std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return percent >= 100.0 ? 100 : static_cast<std::int32_t>(percent);
}

UpdateProgress make_update_progress(std::uint64_t received, std::uint64_t total) {
  return {received, total, progress_percent(received, total)};
}

std::string update_progress_json(const UpdateProgress& progress) {
  return "{\"received\":" + std::to_string(progress.received) +
         ",\"total\":" + std::to_string(progress.total) +
         ",\"percent\":" + std::to_string(progress.percent) + "}";
}

}  // namespace pelmo

#include "shared_signin/signin_dir.h"

#include <fmt/format.h>
#include <weburl/utf8.h>

#include <cstdlib>

namespace signin {
namespace {

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

std::uint32_t home_hash(std::optional<std::string_view> home) {
  std::uint32_t h = 0x84222325u;
  if (!home || !weburl::is_valid_utf8(*home)) return h;
  for (const char c : *home) {
    h = (h ^ static_cast<unsigned char>(c)) * 0x1B3u;
  }
  return h;
}

std::string signin_dir_name(std::optional<std::string_view> home) {
  return fmt::format("pelmo-signin-{:08x}", home_hash(home));
}

std::filesystem::path signin_dir() {
  if (const auto override_dir = env("PELMO_SIGNIN_DIR"); override_dir && !override_dir->empty()) {
    return std::filesystem::path(std::string(*override_dir));
  }
  std::filesystem::path base;
  if (const auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    base = std::string(*runtime);
  } else if (const auto tmp = env("TMPDIR"); tmp && !tmp->empty()) {
    // An empty TMPDIR would make the directory relative to the working
    // directory, and shells started from different places would not share it.
    base = std::string(*tmp);
  } else {
    base = "/tmp";
  }
  return base / signin_dir_name(env("HOME"));
}

}  // namespace signin

// The updater's installer name cleaning and kind, against a reference that
// follows the rules step by step. Input: the page's file name.
//
// Rules: the part after the last "/" or "\"; only A-Z a-z 0-9 "-" "." "_"
// kept; leading and trailing dots removed; empty or over 128 bytes fails
// with "bad installer name". The kind comes from the ASCII lower-case
// ending: ".exe", ".msi", ".appimage", ".deb". A clean name cleans to itself.

#include <optional>
#include <string>

#include "commands/update_rules.h"
#include "fuzz_support.h"

namespace {

using pelmo_fuzz::show;

std::optional<std::string> reference_clean(std::string_view filename) {
  const std::size_t slash = filename.rfind('/');
  const std::size_t backslash = filename.rfind('\\');
  std::size_t cut = std::string_view::npos;
  if (slash != std::string_view::npos) cut = slash;
  if (backslash != std::string_view::npos && (cut == std::string_view::npos || backslash > cut)) {
    cut = backslash;
  }
  if (cut != std::string_view::npos) filename = filename.substr(cut + 1);
  std::string kept;
  for (const char c : filename) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (letter || digit || c == '-' || c == '.' || c == '_') kept += c;
  }
  while (!kept.empty() && kept.front() == '.') kept.erase(0, 1);
  while (!kept.empty() && kept.back() == '.') kept.pop_back();
  if (kept.empty() || kept.size() > 128) return std::nullopt;
  return kept;
}

std::optional<pelmo::InstallerKind> reference_kind(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  const auto ends = [&](std::string_view suffix) {
    return lower.size() >= suffix.size() &&
           lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (ends(".exe")) return pelmo::InstallerKind::kWindowsProgram;
  if (ends(".msi")) return pelmo::InstallerKind::kWindowsPackage;
  if (ends(".appimage")) return pelmo::InstallerKind::kAppImage;
  if (ends(".deb")) return pelmo::InstallerKind::kDebianPackage;
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = pelmo_fuzz::as_text(data, size);
  const auto name = pelmo::clean_installer_name(text);
  const auto expected = reference_clean(text);
  FUZZ_CHECK(name.has_value() == expected.has_value(),
             show(text) + (name ? " cleans to " + show(*name) : " is refused") +
                 "; the reference says otherwise");
  if (!name) {
    FUZZ_CHECK(name.error() == pelmo::kBadInstallerName, std::string(name.error()));
    return 0;
  }
  FUZZ_CHECK(*name == *expected,
             show(text) + " cleans to " + show(*name) + ", the reference to " + show(*expected));
  const auto again = pelmo::clean_installer_name(*name);
  FUZZ_CHECK(again && *again == *name, show(*name) + " does not clean to itself");

  const auto kind = pelmo::installer_kind(*name);
  const auto expected_kind = reference_kind(*name);
  FUZZ_CHECK(kind.has_value() == expected_kind.has_value() && (!kind || *kind == *expected_kind),
             show(*name) + " has another kind than the reference gives");
  if (!kind) FUZZ_CHECK(kind.error() == pelmo::kUnsupportedInstallerKind, show(*name));
  return 0;
}

// The pure rules of the installer updater: the chunk decoder, the installer
// name and kind, and the progress payload.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pelmo {

inline constexpr std::string_view kBadBase64 = "bad base64";
inline constexpr std::string_view kBadInstallerName = "bad installer name";
inline constexpr std::string_view kUnsupportedInstallerKind = "unsupported installer kind";
inline constexpr std::string_view kNoDownloadInProgress = "no download in progress";
inline constexpr std::string_view kIncompleteDownload = "incomplete download";
inline constexpr std::string_view kSizeMismatch = "size mismatch";
// Followed by the system error text.
inline constexpr std::string_view kFailedToStartInstaller = "Failed to start installer: ";
inline constexpr std::string_view kUpdateProgressEvent = "pelmo://update-progress";
inline constexpr std::string_view kDownloadDirName = "pelmo-update";
inline constexpr std::size_t kMaxInstallerNameBytes = 128;

// Lenient on purpose, so that whatever base64 the page's encoder produces
// (wrapped lines, padding or none) goes through: tab, line feed, carriage
// return and space are skipped, the first "=" ends the input unchecked, no
// padding or length rule applies, and leftover bits under 8 are dropped. Any other byte outside the
// standard alphabet fails with kBadBase64.
std::expected<std::string, std::string_view> decode_base64_chunk(std::string_view data);

// The part after the last "/" or "\", reduced to [A-Za-z0-9._-], without
// leading and trailing dots. Empty or longer than 128 bytes: kBadInstallerName.
std::expected<std::string, std::string_view> clean_installer_name(std::string_view filename);

enum class InstallerKind {
  kWindowsProgram,  // ".exe"
  kWindowsPackage,  // ".msi"
  kAppImage,        // ".appimage"
  kDebianPackage,   // ".deb"
};

// By the name's ending in ASCII lower case; kUnsupportedInstallerKind else.
std::expected<InstallerKind, std::string_view> installer_kind(std::string_view name);

// -1 when no total was announced; else received/total as a whole percent,
// halves away from zero, at most 100.
std::int32_t progress_percent(std::uint64_t received, std::uint64_t total);

struct UpdateProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::int32_t percent = 0;
};

UpdateProgress make_update_progress(std::uint64_t received, std::uint64_t total);

// {"received":…,"total":…,"percent":…}, compact, in this order.
std::string update_progress_json(const UpdateProgress& progress);

}  // namespace pelmo

// The file side of the installer updater: the download directory, the
// installer file and the slot that tracks it. Kept apart from the page
// commands so that it runs and is tested without a window.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/update_rules.h"
#include "commands/update_slot.h"
#include "shared_signin/private_dir.h"

namespace pelmo {

// The download directory lies in the shared temporary directory, where any
// user may have made it first or planted links in it.
inline constexpr std::string_view kDownloadDirIsLink = "download directory is a symbolic link";
inline constexpr std::string_view kDownloadDirNotDirectory =
    "download directory is not a directory";
inline constexpr std::string_view kDownloadDirForeign =
    "download directory is owned by another user";

// Something other than a regular file of this user with one link stands at
// the installer's name: left there, perhaps, while others could write to the
// directory.
inline constexpr std::string_view kInstallerNotPlainFile =
    "installer file is not a plain file of this user";
// The installer's name no longer holds the file that pelmo_update_begin made.
inline constexpr std::string_view kInstallerFileReplaced = "installer file was replaced";

// TMPDIR (even when empty) or "/tmp", joined with "pelmo-update".
std::filesystem::path download_dir();

// Makes `dir` (missing parents with mode 0o777, `dir` itself with 0o700,
// umask applying) and opens it: a real directory, not a symbolic link, owned
// by `owner`, and set to 0o700 when it was not. Each failed check has its
// own text; others are system texts.
std::expected<signin::UniqueFd, std::string> open_download_dir(const std::filesystem::path& dir,
                                                               uid_t owner);

// The path as text, each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// pelmo_update_begin after its arguments: cleans the name, checks its kind,
// makes the empty installer file in `dir` afresh (refusing anything at its
// name but a plain file of `owner`, and never through a symbolic link) and
// starts the slot over. The file's path.
std::expected<std::filesystem::path, std::string> begin_update(UpdateSlot& slot,
                                                               std::string_view filename,
                                                               std::uint64_t total,
                                                               const std::filesystem::path& dir,
                                                               uid_t owner);

// pelmo_update_chunk after its argument: decodes `data` before the slot is
// touched, appends it to the file that begin made (nothing else at its name)
// and counts it.
std::expected<UpdateProgress, std::string> append_update_chunk(UpdateSlot& slot,
                                                               std::string_view data, uid_t owner);

// What pelmo_update_install starts, once the sizes have been checked.
struct InstallerLaunch {
  std::filesystem::path file;
  std::vector<std::string> argv;  // argv[0] is the program
};

// The size checks and the start plan of pelmo_update_install, for the file
// that begin made and nothing put in its place; an AppImage is made
// executable (0o755) on the way, failures of that ignored.
std::expected<InstallerLaunch, std::string> prepare_install(UpdateSlot& slot, uid_t owner);

}  // namespace pelmo

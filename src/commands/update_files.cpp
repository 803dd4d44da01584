#include "commands/update_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "trellis/fatal.h"
#include "weburl/utf8.h"

namespace pelmo {
namespace {

// Parents are made the ordinary way; only the download directory itself is
// private, since it is the one that holds what the shell will run.
std::expected<void, std::string> make_parents(const std::filesystem::path& dir) {
  const auto parent = dir.parent_path();
  if (parent.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return std::unexpected(trellis::system_error_text(error.value()));
  return {};
}

// A regular file of `owner` with no other name: nothing that someone else
// made, can reach through another link, or that would block or never end.
bool is_plain_file_of(const struct stat& st, uid_t owner) {
  return S_ISREG(st.st_mode) && st.st_uid == owner && st.st_nlink == 1;
}

// Whether `st` is the file that begin made, which `begun` holds open: an open
// file keeps its inode number, so no later file can carry the same one.
bool is_begun_file(const struct stat& st, uid_t owner, int begun) {
  struct stat made {};
  return begun >= 0 && ::fstat(begun, &made) == 0 && is_plain_file_of(st, owner) &&
         st.st_dev == made.st_dev && st.st_ino == made.st_ino;
}

// Opens the installer that `begin_update` made, by its name inside the
// checked download directory. O_NONBLOCK keeps a FIFO at the name from
// blocking the GUI thread until a writer or reader comes.
std::expected<signin::UniqueFd, std::string> open_begun_installer(const std::filesystem::path& path,
                                                                  int flags, uid_t owner,
                                                                  int begun) {
  auto dir = open_download_dir(path.parent_path(), owner);
  if (!dir) return std::unexpected(std::move(dir.error()));
  signin::UniqueFd file(
      ::openat(dir->get(), path.filename().c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::unexpected(trellis::system_error_text(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(trellis::system_error_text(errno));
  if (!is_begun_file(st, owner, begun)) return std::unexpected(std::string(kInstallerFileReplaced));
  return file;
}

// Makes the installer afresh: what stands at the name must be a plain file
// of the user, and is replaced rather than truncated, so that no handle
// opened on it before the directory was private reaches the new file. The
// result is a read-only handle on the new file, for the slot.
std::expected<signin::UniqueFd, std::string> make_installer(int dir_fd, const char* name,
                                                            uid_t owner) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return std::unexpected(trellis::system_error_text(ELOOP));
    if (!is_plain_file_of(st, owner)) return std::unexpected(std::string(kInstallerNotPlainFile));
    if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) {
      return std::unexpected(trellis::system_error_text(errno));
    }
  } else if (errno != ENOENT) {
    return std::unexpected(trellis::system_error_text(errno));
  }
  // The writable handle is closed again at once: one kept open would stop
  // the installer from being started ("text file busy").
  const signin::UniqueFd made(::openat(
      dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!made) return std::unexpected(trellis::system_error_text(errno));
  signin::UniqueFd begun(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!begun) return std::unexpected(trellis::system_error_text(errno));
  if (::fstat(begun.get(), &st) != 0) return std::unexpected(trellis::system_error_text(errno));
  if (!is_begun_file(st, owner, made.get())) {
    return std::unexpected(std::string(kInstallerFileReplaced));
  }
  return begun;
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(trellis::system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

bool ends_with_ascii_lower(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  name.remove_prefix(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path download_dir() {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base = tmp != nullptr ? std::filesystem::path(tmp) : "/tmp";
  return base / std::string(kDownloadDirName);
}

std::expected<signin::UniqueFd, std::string> open_download_dir(const std::filesystem::path& dir,
                                                               uid_t owner) {
  if (auto parents = make_parents(dir); !parents) return std::unexpected(parents.error());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(trellis::system_error_text(errno));
  }
  signin::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int error = errno;
    if (error == ELOOP) return std::unexpected(std::string(kDownloadDirIsLink));
    if (error == ENOTDIR) {
      struct stat st {};
      if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return std::unexpected(std::string(kDownloadDirIsLink));
      }
      return std::unexpected(std::string(kDownloadDirNotDirectory));
    }
    return std::unexpected(trellis::system_error_text(error));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(trellis::system_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string(kDownloadDirNotDirectory));
  if (st.st_uid != owner) return std::unexpected(std::string(kDownloadDirForeign));
  // A directory of ours that others may write to (made so by hand, or by an
  // older shell) would let them plant or swap the installer; made private,
  // nobody else can add, rename or remove anything in it.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
    return std::unexpected(trellis::system_error_text(errno));
  }
  return fd;
}

std::string path_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const weburl::Utf8Step step = weburl::decode_utf8_at(bytes, pos);
    if (step.valid) {
      out.append(bytes, pos, step.length);
    } else {
      weburl::append_utf8(out, U'\uFFFD');
    }
    pos += step.length;
  }
  return out;
}

std::expected<std::filesystem::path, std::string> begin_update(UpdateSlot& slot,
                                                               std::string_view filename,
                                                               std::uint64_t total,
                                                               const std::filesystem::path& dir,
                                                               uid_t owner) {
  auto name = clean_installer_name(filename);
  if (!name) return std::unexpected(std::string(name.error()));
  if (auto kind = installer_kind(*name); !kind) return std::unexpected(std::string(kind.error()));
  auto dir_fd = open_download_dir(dir, owner);
  if (!dir_fd) return std::unexpected(std::move(dir_fd.error()));
  auto made = make_installer(dir_fd->get(), name->c_str(), owner);
  if (!made) return std::unexpected(std::move(made.error()));
  const std::filesystem::path file = dir / *name;
  std::lock_guard lock(slot.mutex);
  slot.path = file;
  slot.total = total;
  slot.received = 0;
  slot.begun = std::move(*made);
  return file;
}

std::expected<UpdateProgress, std::string> append_update_chunk(UpdateSlot& slot,
                                                               std::string_view data, uid_t owner) {
  auto bytes = decode_base64_chunk(data);
  if (!bytes) return std::unexpected(std::string(bytes.error()));
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.path) return std::unexpected(std::string(kNoDownloadInProgress));
    // O_APPEND without O_CREAT: a file removed meanwhile is not made again.
    auto file = open_begun_installer(*slot.path, O_WRONLY | O_APPEND, owner, slot.begun.get());
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto written = write_all(file->get(), *bytes); !written) {
      return std::unexpected(std::move(written.error()));
    }
    slot.received += bytes->size();
    received = slot.received;
    total = slot.total;
  }
  return make_update_progress(received, total);
}

std::expected<InstallerLaunch, std::string> prepare_install(UpdateSlot& slot, uid_t owner) {
  std::filesystem::path file;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  struct stat begun {};
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.path) return std::unexpected(std::string(kNoDownloadInProgress));
    file = *slot.path;
    total = slot.total;
    received = slot.received;
    // The slot keeps the handle, and with it the file's inode number, taken.
    if (::fstat(slot.begun.get(), &begun) != 0) {
      return std::unexpected(std::string(kIncompleteDownload));
    }
  }
  // The file is judged by a handle on it, and only the file that begin made
  // and the chunks wrote passes. The directory is private, so no one else
  // can put another file at its name before the installer starts from it.
  auto dir = open_download_dir(file.parent_path(), owner);
  if (!dir) return std::unexpected(std::string(kIncompleteDownload));
  const signin::UniqueFd fd(::openat(dir->get(), file.filename().c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return std::unexpected(std::string(kIncompleteDownload));
  if (!is_plain_file_of(st, owner) || st.st_dev != begun.st_dev || st.st_ino != begun.st_ino) {
    return std::unexpected(std::string(kInstallerFileReplaced));
  }
  if (st.st_size == 0 || static_cast<std::uint64_t>(st.st_size) != received) {
    return std::unexpected(std::string(kIncompleteDownload));
  }
  if (total != 0 && total != received) return std::unexpected(std::string(kSizeMismatch));

  const std::string name = file.filename().native();
  InstallerLaunch launch{file, {}};
  if (ends_with_ascii_lower(name, ".exe") || ends_with_ascii_lower(name, ".msi")) {
    launch.argv = {file.native(), "/S", "/UPDATE", "/R"};
  } else if (ends_with_ascii_lower(name, ".appimage")) {
    (void)::fchmod(fd.get(), 0755);
    launch.argv = {file.native()};
  } else {
    launch.argv = {"xdg-open", file.native()};
  }
  return launch;
}

}  // namespace pelmo

// The updater's file work against a real directory: what lands on disk, what
// the slot holds afterwards, and the download directory's safety checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "../support/child_run.h"
#include "commands/update_files.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using test_support::run_in_child;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class UpdateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "commands-update-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    dir_ = root_ / "pelmo-update";
  }
  void TearDown() override { fs::remove_all(root_); }

  std::expected<fs::path, std::string> begin(std::string_view name, std::uint64_t total = 0) {
    return begin_update(slot_, name, total, dir_, ::geteuid());
  }
  std::expected<UpdateProgress, std::string> chunk(std::string_view data) {
    return append_update_chunk(slot_, data, ::geteuid());
  }
  std::expected<InstallerLaunch, std::string> install() {
    return prepare_install(slot_, ::geteuid());
  }

  fs::path root_;
  fs::path dir_;
  UpdateSlot slot_;
};

TEST_F(UpdateFiles, BeginMakesAPrivateDirectoryAndAnEmptyFile) {
  const mode_t old_mask = ::umask(022);
  auto file = begin("dl/My Setup.EXE", 3);
  ::umask(old_mask);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, dir_ / "MySetup.EXE");
  EXPECT_EQ(fs::file_size(*file), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(slot_.path, *file);
  EXPECT_EQ(slot_.total, 3u);
  EXPECT_EQ(slot_.received, 0u);
}

TEST_F(UpdateFiles, MissingParentsAreMade) {
  dir_ = root_ / "a" / "b" / "pelmo-update";
  ASSERT_TRUE(begin("x.deb"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "x.deb"));
}

TEST_F(UpdateFiles, BeginStartsOverAndTruncates) {
  ASSERT_TRUE(begin("a.deb", 9));
  ASSERT_TRUE(chunk("QUJD"));
  ASSERT_TRUE(begin("a.deb"));
  EXPECT_EQ(fs::file_size(dir_ / "a.deb"), 0u);
  EXPECT_EQ(slot_.received, 0u);
  EXPECT_EQ(slot_.total, 0u);
}

TEST_F(UpdateFiles, NameErrorsTouchNothing) {
  EXPECT_EQ(begin("...").error(), kBadInstallerName);
  EXPECT_EQ(begin(".exe").error(), kUnsupportedInstallerKind);
  EXPECT_EQ(begin("setup.zip").error(), kUnsupportedInstallerKind);
  EXPECT_FALSE(fs::exists(dir_));
  EXPECT_FALSE(slot_.path);
}

TEST_F(UpdateFiles, DirectoryThatIsASymbolicLinkIsRefused) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, dir_);
  EXPECT_EQ(begin("a.deb").error(), kDownloadDirIsLink);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(slot_.path);
}

TEST_F(UpdateFiles, DanglingLinkAndPlainFileAreRefused) {
  fs::create_symlink(root_ / "nowhere", dir_);
  EXPECT_EQ(begin("a.deb").error(), kDownloadDirIsLink);
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
  fs::remove(dir_);
  write_file(dir_, "x");
  EXPECT_EQ(begin("a.deb").error(), kDownloadDirNotDirectory);
}

TEST_F(UpdateFiles, DirectoryOfAnotherUserIsRefused) {
  fs::create_directory(dir_);
  // The directory is this user's; asking for another owner shows the check.
  auto opened = begin_update(slot_, "a.deb", 0, dir_, ::geteuid() + 1);
  EXPECT_EQ(opened.error(), kDownloadDirForeign);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(UpdateFiles, InstallerThatIsASymbolicLinkIsNeitherTruncatedNorAppendedTo) {
  const fs::path victim = root_ / "victim";
  write_file(victim, "keep");
  fs::create_directory(dir_);
  fs::create_symlink(victim, dir_ / "a.deb");
  auto refused = begin("a.deb");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("os error"), std::string::npos) << refused.error();
  EXPECT_EQ(read_file(victim), "keep");

  fs::remove(dir_ / "a.deb");
  ASSERT_TRUE(begin("a.deb"));
  fs::remove(dir_ / "a.deb");
  fs::create_symlink(victim, dir_ / "a.deb");
  EXPECT_FALSE(chunk("QUJD"));
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_EQ(slot_.received, 0u);
}

TEST_F(UpdateFiles, ChunkDecodesBeforeItLooksAtTheSlot) {
  EXPECT_EQ(chunk("QUJD").error(), kNoDownloadInProgress);
  EXPECT_EQ(chunk("QU-D").error(), kBadBase64);
  ASSERT_TRUE(begin("a.deb", 5));
  EXPECT_EQ(chunk("QU-D").error(), kBadBase64);
  EXPECT_EQ(fs::file_size(dir_ / "a.deb"), 0u);
}

TEST_F(UpdateFiles, ChunksAppendAndReportProgress) {
  ASSERT_TRUE(begin("a.AppImage", 3));
  auto first = chunk("QU\r\nI");  // "AB" across a line break, no padding
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->received, 2u);
  EXPECT_EQ(first->percent, 67);
  auto blank = chunk(" \t");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->received, 2u);
  auto over = chunk("Q0RF=ignored-!");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->received, 5u);
  EXPECT_EQ(over->percent, 100);
  EXPECT_EQ(read_file(dir_ / "a.AppImage"), "ABCDE");
}

TEST_F(UpdateFiles, ARemovedFileIsNotMadeAgain) {
  ASSERT_TRUE(begin("a.deb"));
  fs::remove(dir_ / "a.deb");
  auto failed = chunk("QUJD");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("(os error 2)"), std::string::npos) << failed.error();
  EXPECT_FALSE(fs::exists(dir_ / "a.deb"));
  EXPECT_EQ(slot_.received, 0u);
}

TEST_F(UpdateFiles, InstallChecksTheSizes) {
  EXPECT_EQ(install().error(), kNoDownloadInProgress);
  ASSERT_TRUE(begin("a.deb"));
  EXPECT_EQ(install().error(), kIncompleteDownload);
  ASSERT_TRUE(begin("a.deb", 10));
  ASSERT_TRUE(chunk("QUJDREVGR0hJSktM"));  // 12 bytes
  EXPECT_EQ(install().error(), kSizeMismatch);
  // The file grew behind the slot's back: its count no longer matches.
  ASSERT_TRUE(begin("b.deb"));
  ASSERT_TRUE(chunk("QUJD"));
  write_file(dir_ / "b.deb", "ABCD");
  EXPECT_EQ(install().error(), kIncompleteDownload);
}

TEST_F(UpdateFiles, InstallPlansEachKind) {
  struct Case {
    std::string name;
    std::vector<std::string> args_after_program;
    bool uses_xdg_open;
  };
  const Case cases[] = {
      {"Setup.EXE", {"/S", "/UPDATE", "/R"}, false},
      {"pack.msi", {"/S", "/UPDATE", "/R"}, false},
      {"App.AppImage", {}, false},
      {"pkg.deb", {}, true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(begin(c.name, 3));
    ASSERT_TRUE(chunk("QUJD"));
    auto launch = install();
    ASSERT_TRUE(launch) << c.name << ": " << launch.error();
    const std::string file = (dir_ / c.name).string();
    EXPECT_EQ(launch->file, dir_ / c.name);
    std::vector<std::string> expected;
    if (c.uses_xdg_open) {
      expected = {"xdg-open", file};
    } else {
      expected = {file};
      expected.insert(expected.end(), c.args_after_program.begin(), c.args_after_program.end());
    }
    EXPECT_EQ(launch->argv, expected) << c.name;
    // The slot stays: a second install starts the installer again.
    EXPECT_TRUE(install()) << c.name;
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "App.AppImage").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((dir_ / "pkg.deb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
}

// The directory lies in the shared temporary directory: one that others may
// write to would let them plant or swap the installer. It is made private
// before anything is written into it.
TEST_F(UpdateFiles, DirectoryOpenToOthersIsMadePrivate) {
  const mode_t modes[] = {0777, 0770, 0707, 0733, 01777, 0755};
  for (const mode_t mode : modes) {
    fs::create_directory(dir_);
    ASSERT_EQ(::chmod(dir_.c_str(), mode), 0);
    auto file = begin("a.deb");
    ASSERT_TRUE(file) << file.error();
    struct stat st {};
    ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << std::oct << mode;
    fs::remove_all(dir_);
  }
}

struct PlantedCase {
  const char* name;
  std::function<void(const fs::path& at, const fs::path& victim)> plant;
};

// Two plants that every step must refuse.
const PlantedCase kPlantFifo{"a FIFO", [](const fs::path& at, const fs::path&) {
                               ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
                             }};
const PlantedCase kPlantHardLink{
    "a hard link to a file of the user",
    [](const fs::path& at, const fs::path& victim) { fs::create_hard_link(victim, at); }};

// What another user could have left at the installer's name while the
// directory was open to them is refused, untouched, and a FIFO blocks
// nothing.
TEST_F(UpdateFiles, BeginRefusesWhatIsNotAPlainFileOfTheUser) {
  const PlantedCase cases[] = {
      kPlantFifo,
      kPlantHardLink,
  };
  const fs::path victim = root_ / "victim";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(victim, "keep");
    fs::create_directory(dir_);
    c.plant(dir_ / "a.deb", victim);
    const auto begun = run_in_child([&] {
      auto file = begin("a.deb");
      return file ? 1 : file.error() == kInstallerNotPlainFile ? 0 : 2;
    });
    EXPECT_EQ(begun, std::optional<std::int64_t>(0))
        << "begin blocked, went ahead or failed otherwise";
    EXPECT_EQ(read_file(victim), "keep");
    EXPECT_FALSE(slot_.path);
    fs::remove_all(dir_);
  }
}

// Running as root, a file handed to another uid stands for one that another
// user left there; it is neither truncated nor written to.
TEST_F(UpdateFiles, BeginRefusesAFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  fs::create_directory(dir_);
  write_file(dir_ / "a.deb", "theirs");
  ASSERT_EQ(::chown((dir_ / "a.deb").c_str(), 4242, 4242), 0);
  EXPECT_EQ(begin("a.deb").error(), kInstallerNotPlainFile);
  EXPECT_EQ(read_file(dir_ / "a.deb"), "theirs");
}

// A file of the user at the name is replaced by a new one rather than
// truncated: whoever kept a handle on the old file (opened while the
// directory was open to others) cannot write into the new installer.
TEST_F(UpdateFiles, BeginMakesANewFileThatNoOldHandleReaches) {
  fs::create_directory(dir_);
  write_file(dir_ / "a.deb", "old");
  const int kept = ::open((dir_ / "a.deb").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(kept, 0);
  ASSERT_TRUE(begin("a.deb", 3));
  ASSERT_TRUE(chunk("QUJD"));
  EXPECT_EQ(::pwrite(kept, "XYZ", 3, 0), 3);
  ::close(kept);
  EXPECT_EQ(read_file(dir_ / "a.deb"), "ABC");
  EXPECT_TRUE(install());
}

// After begin only the file it made is written to; anything else at the
// name (which only the user could now put there) is refused untouched.
TEST_F(UpdateFiles, ChunkWritesOnlyIntoTheBegunFile) {
  const PlantedCase cases[] = {
      kPlantFifo,
      kPlantHardLink,
      {"another file renamed into place",
       [](const fs::path& at, const fs::path& victim) {
         fs::copy_file(victim, victim.parent_path() / "other");
         fs::rename(victim.parent_path() / "other", at);
       }},
  };
  const fs::path victim = root_ / "victim";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(victim, "keep");
    ASSERT_TRUE(begin("a.deb"));
    fs::remove(dir_ / "a.deb");
    c.plant(dir_ / "a.deb", victim);
    const auto appended = run_in_child([&] { return chunk("QUJD") ? 1 : 0; });
    EXPECT_EQ(appended, std::optional<std::int64_t>(0)) << "the chunk blocked or was written";
    EXPECT_EQ(read_file(victim), "keep");
    if (fs::is_regular_file(dir_ / "a.deb")) {
      EXPECT_EQ(read_file(dir_ / "a.deb"), "keep");
    }
    fs::remove_all(dir_);
  }
  ASSERT_TRUE(begin("a.deb"));
  fs::remove(dir_ / "a.deb");
  write_file(dir_ / "a.deb", "");
  EXPECT_EQ(chunk("QUJD").error(), kInstallerFileReplaced);
}

// The install starts only the file that begin made and the chunks wrote, as
// they wrote it: a file of the same size put in its place is not started.
TEST_F(UpdateFiles, InstallStartsOnlyTheWrittenFile) {
  const PlantedCase cases[] = {
      {"another file with the same bytes",
       [](const fs::path& at, const fs::path&) {
         const fs::path other = at.parent_path() / "other";
         write_file(other, "ABC");
         fs::rename(other, at);
       }},
      kPlantFifo,
      kPlantHardLink,
  };
  const fs::path victim = root_ / "victim";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(victim, "ABC");
    ASSERT_TRUE(begin("a.AppImage", 3));
    ASSERT_TRUE(chunk("QUJD"));
    fs::remove(dir_ / "a.AppImage");
    c.plant(dir_ / "a.AppImage", victim);
    const auto planned = run_in_child([&] { return install() ? 1 : 0; });
    EXPECT_EQ(planned, std::optional<std::int64_t>(0)) << "the install blocked or went ahead";
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::owner_exec, fs::perms::none);
    fs::remove_all(dir_);
  }
  ASSERT_TRUE(begin("a.deb", 3));
  ASSERT_TRUE(chunk("QUJD"));
  fs::create_hard_link(dir_ / "a.deb", root_ / "second-name");
  EXPECT_EQ(install().error(), kInstallerFileReplaced);
}

// The attacks made for real by another local user, against a download
// directory the user left open to all. Needs real root to act as that user;
// skipped elsewhere (the test platform maps only root).
TEST_F(UpdateFiles, AnotherUserCanNeitherPlantNorSwapTheInstaller) {
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec);
  fs::create_directory(dir_);
  fs::permissions(dir_, fs::perms::all);
  const fs::path drop = root_ / "drop";  // where the other user prepares its file
  fs::create_directory(drop);
  fs::permissions(drop, fs::perms::all);
  const auto planted = test_support::as_other_user(
      [&] { return test_support::outcome(::mkfifo((dir_ / "Pelmo.AppImage").c_str(), 0666)); });
  if (planted == test_support::kNoOtherUser) GTEST_SKIP() << "cannot act as another user here";
  ASSERT_EQ(planted, std::optional<std::int64_t>(0));

  const auto begun = run_in_child([&] {
    auto file = begin("Pelmo.AppImage", 3);
    return file ? 1 : file.error() == kInstallerNotPlainFile ? 0 : 2;
  });
  ASSERT_EQ(begun, std::optional<std::int64_t>(0)) << "begin blocked on the FIFO or took it";
  // The refusal has made the directory private; the user clears the name.
  struct stat dir_st {};
  ASSERT_EQ(::stat(dir_.c_str(), &dir_st), 0);
  EXPECT_EQ(dir_st.st_mode & 07777, 0700u);
  fs::remove(dir_ / "Pelmo.AppImage");
  ASSERT_TRUE(begin("Pelmo.AppImage", 3));
  ASSERT_TRUE(chunk("QUJD"));

  // With the directory private now, the other user can neither write into
  // it nor rename a file of its own over the installer.
  const auto swapped = test_support::as_other_user([&]() -> std::int64_t {
    const fs::path theirs = drop / "Pelmo.AppImage";
    const int fd = ::open(theirs.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    if (fd < 0 || ::write(fd, "XYZ", 3) != 3) return -1;
    ::close(fd);
    if (::rename(theirs.c_str(), (dir_ / "Pelmo.AppImage").c_str()) == 0) return 1;
    const int created = ::open((dir_ / "planted").c_str(), O_WRONLY | O_CREAT, 0644);
    return created >= 0 ? 2 : 0;
  });
  EXPECT_EQ(swapped, std::optional<std::int64_t>(0))
      << "1: renamed over the installer, 2: wrote into the directory";

  auto launch = install();
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_EQ(launch->argv, std::vector<std::string>{(dir_ / "Pelmo.AppImage").string()});
  EXPECT_EQ(read_file(dir_ / "Pelmo.AppImage"), "ABC");
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ / "Pelmo.AppImage").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST(UpdateDownloadDir, FollowsTmpdir) {
  const char* saved = std::getenv("TMPDIR");
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("TMPDIR", "/var/x", 1);
  EXPECT_EQ(download_dir(), fs::path("/var/x/pelmo-update"));
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(download_dir(), fs::path("pelmo-update"));
  ::unsetenv("TMPDIR");
  EXPECT_EQ(download_dir(), fs::path("/tmp/pelmo-update"));
  if (old) ::setenv("TMPDIR", old->c_str(), 1);
}

TEST(UpdatePathText, IllFormedBytesBecomeReplacementCharacters) {
  EXPECT_EQ(path_text("/tmp/a\xff"
                      "b/\xe2\x82"),
            "/tmp/a\uFFFDb/\uFFFD");
  EXPECT_EQ(path_text("/tmp/\u067E.deb"), "/tmp/\u067E.deb");
}

}  // namespace
}  // namespace pelmo

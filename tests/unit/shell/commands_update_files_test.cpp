// The updater's file work against a real directory: what lands on disk, what
// the slot holds afterwards, and the download directory's safety checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "commands/update_files.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;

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
  EXPECT_EQ(prepare_install(slot_).error(), kNoDownloadInProgress);
  ASSERT_TRUE(begin("a.deb"));
  EXPECT_EQ(prepare_install(slot_).error(), kIncompleteDownload);
  ASSERT_TRUE(begin("a.deb", 10));
  ASSERT_TRUE(chunk("QUJDREVGR0hJSktM"));  // 12 bytes
  EXPECT_EQ(prepare_install(slot_).error(), kSizeMismatch);
  // The file grew behind the slot's back: its count no longer matches.
  ASSERT_TRUE(begin("b.deb"));
  ASSERT_TRUE(chunk("QUJD"));
  write_file(dir_ / "b.deb", "ABCD");
  EXPECT_EQ(prepare_install(slot_).error(), kIncompleteDownload);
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
    auto launch = prepare_install(slot_);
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
    EXPECT_TRUE(prepare_install(slot_)) << c.name;
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "App.AppImage").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((dir_ / "pkg.deb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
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

// The installer updater on the real shell: the page hands an installer over,
// hears its progress, and the shell starts it and ends.
#include <gtest/gtest.h>

#include "commands_e2e.h"

namespace pelmo::e2e {
namespace {

// Each test registers its page, starts the shell on it and reads what the page reports. The
// downloads land in pelmo-update under the temporary directory given to `start`, where the tests
// inspect the files.
class UpdateE2e : public ::testing::Test {
 protected:
  void SetUp() override { standin_.reset(); }

  // `tmp` decides where the shell keeps its download. `bin` comes first in PATH, so a recording
  // xdg-open placed there is the one found.
  std::unique_ptr<Shell> start(const std::string& path, const fs::path& tmp, const fs::path& bin) {
    return std::make_unique<Shell>(std::vector<std::string>{kAppOrigin + path},
                                   std::map<std::string, std::optional<std::string>>{
                                       {"PELMO_SHARED_SIGNIN", "0"},
                                       {"TMPDIR", tmp.string()},
                                       {"PATH", bin.string() + ":/usr/bin:/bin"}});
  }

  Standin standin_ = Standin::from_env();
};

nlohmann::json err(const std::string& text) {
  return {{"err", text}};
}
nlohmann::json ok(const nlohmann::json& value) {
  return {{"ok", value}};
}

// A download begun without a total is reported with total 0 and percent -1. Otherwise the
// percentage is rounded and held at 100: 2 of 3 gives 67, and 5 of 3 gives 100.
nlohmann::json progress(std::uint64_t received, std::uint64_t total, int percent) {
  return {{"received", received}, {"total", total}, {"percent", percent}};
}

TEST_F(UpdateE2e, HandOverProgressChecksAndADebianPackage) {
  const fs::path tmp = fresh_dir("update-tmp");
  const fs::path bin = fresh_dir("update-bin");
  // No xdg-open exists here; this one records how the shell ran it.
  recording_program(bin / "xdg-open", bin / "xdg-open.log");
  standin_.page("/app/cmd-update", test_page(R"(
    const r = {};
    const events = [];
    const orders = new Set();
    await T.event.listen('pelmo://update-progress', (e) => {
      events.push(e.payload);
      orders.add(Object.keys(e.payload).join(','));
    });
    r.early = await call('pelmo_update_chunk', {data: 'QUJD'});
    r.earlyBad = await call('pelmo_update_chunk', {data: 'QU-D'});
    r.install0 = await call('pelmo_update_install', {});
    r.begin0 = await call('pelmo_update_begin', {filename: 'pkg.deb'});
    r.empty = await call('pelmo_update_install', {});
    r.c0 = await call('pelmo_update_chunk', {data: 'QUJD'});
    r.begin3 = await call('pelmo_update_begin', {filename: 'pkg.deb', total: 3});
    r.c1 = await call('pelmo_update_chunk', {data: 'QU\nI'});
    r.bad = await call('pelmo_update_chunk', {data: '_w=='});
    r.c2 = await call('pelmo_update_chunk', {data: 'Q0RF=-!'});
    r.mismatch = await call('pelmo_update_install', {});
    r.beginExe = await call('pelmo_update_begin', {filename: 'C:\\dl\\My Setup.EXE'});
    r.cExe = await call('pelmo_update_chunk', {data: btoa('MZ')});
    r.exe = await call('pelmo_update_install', {});
    r.totalString = await call('pelmo_update_begin', {filename: 'pkg.deb', total: '4'});
    r.beginDeb = await call('pelmo_update_begin', {filename: 'dl/pkg.deb', total: 4});
    r.cDeb = await call('pelmo_update_chunk', {data: 'QUJDRA=='});
    for (let i = 0; i < 40 && events.length < 5; i++) await sleep(50);
    r.events = events;
    r.memberOrders = [...orders];
    r.install = await call('pelmo_update_install', {});
    await report(r);
  )"));
  auto shell = start("/app/cmd-update", tmp, bin);
  auto r = next_json_report(standin_, 30s);
  // The time is taken as soon as the report is read. The page sends it after the install reply, so
  // the shell's remaining life is measured from shortly after that reply.
  const auto reported_at = std::chrono::steady_clock::now();
  ASSERT_FALSE(r.contains("crash")) << r.dump();
  const std::string dir = (tmp / "pelmo-update").string();
  EXPECT_EQ(r["early"], err("no download in progress"));
  // Bad data is named as such even with no download open, so the text is decoded before the
  // download is looked for.
  EXPECT_EQ(r["earlyBad"], err("bad base64"));
  EXPECT_EQ(r["install0"], err("no download in progress"));
  EXPECT_EQ(r["begin0"], ok(dir + "/pkg.deb"));
  // An install with no bytes received is refused, but the download stays open: the next chunk is
  // still accepted and counts 3.
  EXPECT_EQ(r["empty"], err("incomplete download"));
  EXPECT_EQ(r["c0"], ok(3));
  // The new begin started the count again from 0. The line break inside the chunk is skipped, so
  // its three characters give two bytes.
  EXPECT_EQ(r["c1"], ok(2));
  EXPECT_EQ(r["bad"], err("bad base64"));
  // The refused chunk in between added nothing, so three more bytes make 5. What follows the first
  // "=" is ignored, even characters that are refused elsewhere.
  EXPECT_EQ(r["c2"], ok(5));
  // Five bytes were received against an announced total of 3.
  EXPECT_EQ(r["mismatch"], err("size mismatch"));
  // The directories before the last backslash are dropped and the blank in the name is removed.
  EXPECT_EQ(r["beginExe"], ok(dir + "/MySetup.EXE"));
  // A Windows installer is started as the file itself, which cannot run here.
  EXPECT_EQ(r["exe"], err("Failed to start installer: Permission denied (os error 13)"));
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(r["totalString"]["err"].get<std::string>().rfind(
                "invalid args `total` for command `pelmo_update_begin`: ", 0),
            0u)
      << r["totalString"].dump();
  EXPECT_EQ(r["cDeb"], ok(4));
  // There are five events for the five accepted chunks. The refused ones, two before any download
  // and one within it, send none.
  EXPECT_EQ(r["events"],
            nlohmann::json::array({progress(3, 0, -1), progress(2, 3, 67), progress(5, 3, 100),
                                   progress(2, 0, -1), progress(4, 4, 100)}));
  // The comparison above cannot see the order of members, because nlohmann::json keeps its keys
  // sorted. The page therefore reports the order it received as joined text.
  EXPECT_EQ(r["memberOrders"], nlohmann::json::array({"received,total,percent"}));
  EXPECT_EQ(r["install"], ok(dir + "/pkg.deb"));

  auto status = shell->wait_exit(10s);
  ASSERT_TRUE(status) << "the shell did not end after the install";
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  const auto after = shell->exited_at() - reported_at;
  // The shell must stay for a moment after the install reply, but also end by itself soon after.
  EXPECT_GT(after, 500ms);
  EXPECT_LT(after, 3s);
  EXPECT_EQ(recorded_runs(bin / "xdg-open.log"),
            std::vector<nlohmann::json>{nlohmann::json::array({dir + "/pkg.deb"})});
  // Earlier downloads used the same file name, so exactly these four bytes show that the last
  // begin started the file anew.
  EXPECT_EQ(read_text(tmp / "pelmo-update" / "pkg.deb"), "ABCD");
  // The mask leaves only the nine permission bits, and the directory must be open to its owner
  // alone.
  EXPECT_EQ(fs::status(tmp / "pelmo-update").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(UpdateE2e, AnAppImageIsMadeExecutableAndStarted) {
  const fs::path tmp = fresh_dir("appimage-tmp");
  const fs::path bin = fresh_dir("appimage-bin");
  const fs::path mark = bin / "appimage-ran";
  // Standing in for an AppImage: any executable file is started the same way.
  const std::string installer = "#!/bin/sh\necho \"$#\" > " + mark.string() + "\n";
  // The script is inserted before the page, where INSTALLER must be defined first, and JSON
  // quoting makes the text a valid JavaScript string. The page cuts the base64 into pieces of 8
  // characters, a multiple of four, so each piece but the last decodes to 6 whole bytes.
  standin_.page(
      "/app/cmd-appimage",
      test_page(R"(
    const r = {};
    const data = btoa(INSTALLER);
    r.begin = await call('pelmo_update_begin', {filename: 'Pelmo-1.2.AppImage', total: INSTALLER.length});
    for (let i = 0; i < data.length; i += 8) {
      r.last = await call('pelmo_update_chunk', {data: data.slice(i, i + 8)});
    }
    r.install = await call('pelmo_update_install', {});
    await report(r);
  )")
          .replace(0, 0,
                   "<script>const INSTALLER = " + nlohmann::json(installer).dump() + ";</script>"));
  auto shell = start("/app/cmd-appimage", tmp, bin);
  auto r = next_json_report(standin_, 30s);
  const auto reported_at = std::chrono::steady_clock::now();
  ASSERT_FALSE(r.contains("crash")) << r.dump();
  const fs::path file = tmp / "pelmo-update" / "Pelmo-1.2.AppImage";
  // The reply to a chunk is the running total, so the last one must equal the installer's size.
  EXPECT_EQ(r["last"], ok(installer.size()));
  EXPECT_EQ(r["install"], ok(file.string()));
  auto status = shell->wait_exit(10s);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  const auto after = shell->exited_at() - reported_at;
  EXPECT_GT(after, 500ms);
  EXPECT_LT(after, 3s);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
  // The installer runs as a process of its own and may write its mark after the shell has ended,
  // so the test waits up to 100 times 50 ms, which is 5 s.
  for (int i = 0; i < 100 && read_text(mark).empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(read_text(mark), "0\n");  // started with no arguments
}

TEST_F(UpdateE2e, EachChunksProgressArrivesBeforeItsReply) {
  const fs::path tmp = fresh_dir("progress-tmp");
  const fs::path bin = fresh_dir("progress-bin");
  // A lag shows only in some runs, so the page hands the installer over
  // several times; every await must find its own chunk's event already heard.
  standin_.page("/app/cmd-progress", test_page(R"(
    const r = {lagging: [], rounds: 0};
    let heard = 0, last = null;
    await T.event.listen('pelmo://update-progress', (e) => { heard++; last = e.payload; });
    for (let round = 0; round < 8; round++) {
      await call('pelmo_update_begin', {filename: 'pkg.deb', total: 64 * 3});
      heard = 0;
      for (let i = 1; i <= 64; i++) {
        const got = await call('pelmo_update_chunk', {data: 'QUJD'});
        if (heard !== i || last === null || last.received !== got.ok) {
          r.lagging.push({round, chunk: i, heard, reply: got, last});
        }
      }
      r.rounds++;
    }
    r.final = last;
    await report(r);
  )"));
  auto shell = start("/app/cmd-progress", tmp, bin);
  auto r = next_json_report(standin_, 60s);
  ASSERT_FALSE(r.contains("crash")) << r.dump();
  // An empty `lagging` list would also result if no round had run, so the count of rounds is
  // checked as well.
  EXPECT_EQ(r["rounds"], 8);
  // The page resets `heard` after each begin, so at chunk i exactly i events must have come, the
  // last with the same total as the reply. An entry in this list is a chunk for which that failed,
  // in 8 rounds of 64.
  EXPECT_EQ(r["lagging"], nlohmann::json::array()) << r["lagging"].dump();
  EXPECT_EQ(r["final"], progress(64 * 3, 64 * 3, 100));
}

TEST_F(UpdateE2e, LongChunksReachTheFileByteForByte) {
  // Chunks of 32 Ki characters and more travel to the shell as values, not
  // as JSON text: the bytes, the base64 rules, the refusals and the order of
  // progress and reply are the same as for short ones.
  const fs::path tmp = fresh_dir("long-chunks-tmp");
  const fs::path bin = fresh_dir("long-chunks-bin");
  standin_.page("/app/cmd-long-chunks", test_page(R"(
    const size = 3 * 65536 + 7;
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 2654435761) >>> 24;
    let binary = '';
    for (let i = 0; i < size; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    const data = btoa(binary);
    const r = {replies: [], heard: []};
    await T.event.listen('pelmo://update-progress', (e) => r.heard.push(e.payload.received));
    r.begin = await call('pelmo_update_begin', {filename: 'long.deb', total: size});
    // Cut at 64 Ki characters, the second piece wrapped in lines of 76.
    const first = data.slice(0, 65536);
    const second = data.slice(65536, 2 * 65536).replace(/(.{76})/g, '$1\r\n');
    r.bad = await call('pelmo_update_chunk', {data: first.slice(0, 20000) + '-' + first.slice(20000)});
    for (const piece of [first, second, data.slice(2 * 65536)]) {
      const got = await call('pelmo_update_chunk', {data: piece});
      r.replies.push([got, r.heard.length]);
    }
    await report(r);
  )"));
  auto shell = start("/app/cmd-long-chunks", tmp, bin);
  auto r = next_json_report(standin_, 60s);
  ASSERT_FALSE(r.contains("crash")) << r.dump();
  const std::uint64_t size = 3 * 65536 + 7;
  const fs::path file = tmp / "pelmo-update" / "long.deb";
  EXPECT_EQ(r["begin"], ok(file.string()));
  // One "-" in the middle of a long chunk has the whole chunk refused. The first reply below still
  // counts 49152, so none of its bytes were kept.
  EXPECT_EQ(r["bad"], err("bad base64"));
  // 65536 base64 characters are 49152 bytes.
  EXPECT_EQ(r["replies"], (nlohmann::json{{ok(49152), 1}, {ok(2 * 49152), 2}, {ok(size), 3}}));
  EXPECT_EQ(r["heard"], (nlohmann::json{49152, 2 * 49152, size}));
  const std::string written = read_text(file);
  // The loop below indexes up to `size`, so a file of another length has to end the test here.
  ASSERT_EQ(written.size(), size);
  bool same = true;
  for (std::uint64_t i = 0; i < size; ++i) {
    // This repeats the page's formula. JavaScript's >>> first reduces the product to 32 bits,
    // which the mask does here on the 64-bit product. One flag collects the result, so a bad file
    // gives a single failure instead of one for each byte.
    same =
        same && static_cast<unsigned char>(written[i]) == ((i * 2654435761u) & 0xFFFFFFFFu) >> 24;
  }
  EXPECT_TRUE(same);
}

TEST_F(UpdateE2e, ALinkedDownloadDirectoryIsRefused) {
  const fs::path tmp = fresh_dir("update-link-tmp");
  const fs::path bin = fresh_dir("update-link-bin");
  const fs::path target = fresh_dir("update-link-target");
  // The link takes the place of the download directory before the shell runs, so begin finds it
  // already there.
  fs::create_directory_symlink(target, tmp / "pelmo-update");
  standin_.page("/app/cmd-update-link", test_page(R"(
    await report({begin: await call('pelmo_update_begin', {filename: 'pkg.deb'}),
                  chunk: await call('pelmo_update_chunk', {data: 'QUJD'})});
  )"));
  auto shell = start("/app/cmd-update-link", tmp, bin);
  auto r = next_json_report(standin_, 30s);
  EXPECT_EQ(r["begin"], err("download directory is a symbolic link"));
  // The refused begin must not leave a download open, so a chunk sent after it has nowhere to go.
  EXPECT_EQ(r["chunk"], err("no download in progress"));
  // Nothing may have been written through the link into the directory it points to.
  EXPECT_TRUE(fs::is_empty(target));
}

}  // namespace
}  // namespace pelmo::e2e

// The dispatcher, the gates and the window commands on the real shell.
#include <gtest/gtest.h>

#include <set>

#include "commands_e2e.h"

namespace pelmo::e2e {
namespace {

class CommandsE2e : public ::testing::Test {
 protected:
  void SetUp() override { standin_.reset(); }

  // The shell on `path` of the application host, shared sign-in off.
  std::unique_ptr<Shell> start(const std::string& path,
                               std::map<std::string, std::optional<std::string>> env = {}) {
    env.emplace("PELMO_SHARED_SIGNIN", "0");
    return std::make_unique<Shell>(std::vector<std::string>{kAppOrigin + path}, env);
  }

  // Reports until one with each of `names` in its "from" member came.
  std::map<std::string, nlohmann::json> reports_from(std::set<std::string> names,
                                                     std::chrono::milliseconds timeout) {
    std::map<std::string, nlohmann::json> got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!names.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      auto report = next_json_report(standin_, left);
      if (report.contains("crash")) {
        ADD_FAILURE() << report.dump();
        break;
      }
      const std::string from = report.value("from", "");
      names.erase(from);
      got[from] = report;
    }
    for (const auto& missing : names) ADD_FAILURE() << "no report from " << missing;
    return got;
  }

  Standin standin_ = Standin::from_env();
};

nlohmann::json err(const std::string& text) {
  return {{"err", text}};
}
const nlohmann::json kOkNull = {{"ok", nullptr}};

TEST_F(CommandsE2e, DispatchArgumentErrorsAndGates) {
  const fs::path bin = fresh_dir("dispatch-bin");
  recording_program(bin / "spd-say", bin / "spd-say.log");
  standin_.page("/app/cmd-dispatch", test_page(R"(
    const r = {from: 'main'};
    r.kesto = await call('kesto_set_options', {});
    r.missingText = await call('tts_speak', {});
    r.rateString = await call('tts_speak', {text: 'hi', rate: '1.5'});
    r.widthString = await call('pelmo_window_ctl', {op: 'close', width: '5'});
    r.upper = await call('PELMO_APP_READY', {});
    r.spaced = await call('pelmo_app_ready ', {});
    r.ready = await call('pelmo_app_ready', {});
    r.gateShow = await call('pelmo_gate_show', {});
    r.gateOpen = await call('pelmo_gate_open', {});
    r.visible = await call('plugin:window|is_visible', {});
    await report(r);
  )"));
  auto shell = start("/app/cmd-dispatch", {{"PATH", bin.string() + ":/usr/bin:/bin"}});
  auto r = reports_from({"main"}, 30s)["main"];
  EXPECT_EQ(r["kesto"], err("Command kesto_set_options not found"));
  EXPECT_EQ(r["missingText"],
            err("invalid args `text` for command `tts_speak`: command tts_speak missing required "
                "key text"));
  const std::string rate = r["rateString"].value("err", "");
  EXPECT_EQ(rate.rfind("invalid args `rate` for command `tts_speak`: invalid type: string", 0), 0u)
      << rate;
  const std::string width = r["widthString"].value("err", "");
  EXPECT_EQ(width.rfind("invalid args `width` for command `pelmo_window_ctl`: invalid type", 0), 0u)
      << width;
  EXPECT_EQ(r["upper"], err("Command PELMO_APP_READY not allowed by ACL"));
  EXPECT_EQ(r["spaced"], err("Command pelmo_app_ready  not allowed by ACL"));
  EXPECT_EQ(r["ready"], kOkNull);
  EXPECT_EQ(r["gateShow"], kOkNull);
  EXPECT_EQ(r["gateOpen"], kOkNull);
  // The window that the "close" with a bad width named is still there.
  EXPECT_EQ(r["visible"], (nlohmann::json{{"ok", true}}));
  EXPECT_TRUE(recorded_runs(bin / "spd-say.log").empty());
}

TEST_F(CommandsE2e, NamesAreComparedWholeWithTheirNulsAndSurrogates) {
  // Each name is written as a JavaScript string literal. The page compares
  // the refusal with the name exactly as it sent it: neither a UTF-8 copy nor
  // a report could carry a lone surrogate unchanged.
  struct Case {
    const char* what;
    const char* name;
  };
  const Case refused[] = {
      {"nul inside", R"('tts_available\u0000zzz')"},
      {"nul at the end", R"('pelmo_app_ready\u0000')"},
      {"nul in a core name", R"('plugin:window|inner_size\u0000|set_title')"},
      {"differs after the nul, a", R"('tts_available\u0000a')"},
      {"differs after the nul, b", R"('tts_available\u0000b')"},
      {"lone high surrogate", R"('tts_available\uD800')"},
      {"lone low surrogate inside", R"('tts_available\uDC00zzz')"},
      {"lone surrogate first", R"('\uDBFFtts_available')"},
      {"well-formed pair", R"('tts_available\uD83D\uDE00')"},
  };
  std::string cases = "[";
  for (const Case& c : refused) {
    cases += "['" + std::string(c.what) + "', " + c.name + "],";
  }
  cases += "]";
  const fs::path bin = fresh_dir("names-bin");
  recording_program(bin / "spd-say", bin / "spd-say.log");
  standin_.page("/app/cmd-names", test_page(R"(
    const r = {from: 'main', rows: {}};
    for (const [what, name] of )" + cases + R"() {
      const got = await call(name, {});
      r.rows[what] = {exact: got.err === 'Command ' + name + ' not allowed by ACL',
                      got: JSON.stringify(got)};
    }
    r.plain = await call('tts_available', {});
    await report(r);
  )"));
  auto shell = start("/app/cmd-names", {{"PATH", bin.string() + ":/usr/bin:/bin"}});
  auto r = reports_from({"main"}, 30s)["main"];
  for (const Case& c : refused) {
    EXPECT_EQ(r["rows"][c.what]["exact"], true) << c.what << ": " << r["rows"][c.what]["got"];
  }
  // The same command under its own name still runs.
  EXPECT_EQ(r["plain"], (nlohmann::json{{"ok", true}}));
}

TEST_F(CommandsE2e, OwnPageTestFollowsTheCurrentPage) {
  const std::string step = R"(
    const r = {from: FROM, href: location.href};
    r.ready = await call('pelmo_app_ready', {});
    r.gate = await call('pelmo_gate_show', {});
    r.signin = await call('pelmo_signin_state', {});
    await report(r);
  )";
  auto page = [&](const std::string& from, const std::string& then) {
    std::string body = step;
    body.replace(body.find("FROM"), 4, "'" + from + "'");
    return test_page(body + then);
  };
  standin_.page("/app/cmd-own-1",
                page("app", "location.href = 'https://www.pelmo.ir/app/cmd-own-2';"));
  standin_.page("/app/cmd-own-2",
                page("second", "location.href = 'http://app.pelmo.ir/app/cmd-own-3';"));
  standin_.page("/app/cmd-own-3",
                page("http", "location.href = 'https://app.pelmo.ir:8443/app/cmd-own-4';"));
  standin_.page("/app/cmd-own-4",
                page("port", "location.href = 'https://app.pelmo.ir/app/cmd-own-5';"));
  standin_.page("/app/cmd-own-5", page("back", R"(
    await call('pelmo_open_window', {url: 'https://app.pelmo.ir/app/cmd-own-kid', label: 'private-own'});
  )"));
  standin_.page("/app/cmd-own-kid", page("kid", ""));
  auto shell = start("/app/cmd-own-1");
  auto got = reports_from({"app", "second", "http", "port", "back", "kid"}, 60s);

  for (const char* own : {"app", "back"}) {
    EXPECT_EQ(got[own]["ready"], kOkNull) << own;
    EXPECT_EQ(got[own]["gate"], kOkNull) << own;
    EXPECT_EQ(got[own]["signin"], (nlohmann::json{{"ok", {{"signed_in", false}}}})) << own;
  }
  // Another host of the platform passes the access check and fails the test;
  // so does a further window on the application host.
  for (const char* foreign : {"second", "kid"}) {
    EXPECT_EQ(got[foreign]["ready"], err("ready: not the application's own page")) << foreign;
    EXPECT_EQ(got[foreign]["gate"], err("gate: not the application's own page")) << foreign;
    EXPECT_EQ(got[foreign]["signin"], err("no")) << foreign;
  }
  // Plain http and a port other than the default one are refused earlier,
  // by the access check, so the own-page test never runs for them (the
  // test's own port rule is covered by the unit tests).
  for (const char* refused : {"http", "port"}) {
    EXPECT_EQ(got[refused]["ready"], err("Command pelmo_app_ready not allowed by ACL")) << refused;
  }
}

TEST_F(CommandsE2e, WindowCtlOps) {
  // The ops run in a further window: the main window's minimum size would
  // hide the command's own clamps.
  standin_.page("/app/cmd-ctl", test_page(R"(
    await call('pelmo_open_window', {url: 'https://app.pelmo.ir/app/cmd-ctl-kid', label: 'private-ctl'});
    for (let i = 0; i < 400; i++) {
      if (!(await call('plugin:window|get_all_windows', {})).ok.includes('private-ctl')) break;
      await sleep(50);
    }
    await report({from: 'main', windows: (await call('plugin:window|get_all_windows', {})).ok});
    await call('pelmo_window_ctl', {op: 'close'});
  )"));
  standin_.page("/app/cmd-ctl-kid", test_page(R"(
    const r = {from: 'kid'};
    const settle = async (pred) => { for (let i = 0; i < 60 && !(await pred()); i++) await sleep(50); return await pred(); };
    const q = async (cmd) => (await call('plugin:window|' + cmd, {})).ok;
    r.size1 = await call('pelmo_window_ctl', {op: 'size', width: 100, height: 250});
    await settle(() => innerWidth === 320 && innerHeight === 250);
    r.inner1 = [innerWidth, innerHeight];
    r.size2 = await call('pelmo_window_ctl', {op: 'size', width: 600.4, height: 10});
    await settle(() => innerWidth === 600 && innerHeight === 240);
    r.inner2 = [innerWidth, innerHeight];
    r.size3 = await call('pelmo_window_ctl', {op: 'size'});
    await settle(() => innerWidth === 1280);
    r.width3 = innerWidth;
    r.unknown = await call('pelmo_window_ctl', {op: 'Size'});
    r.frameless = await call('pelmo_window_ctl', {op: 'frameless'});
    r.undecorated = await settle(async () => (await q('is_decorated')) === false);
    r.framed = await call('pelmo_window_ctl', {op: 'framed'});
    r.decorated = await settle(async () => (await q('is_decorated')) === true);
    r.maximize = await call('pelmo_window_ctl', {op: 'maximize'});
    r.maximized = await settle(async () => (await q('is_maximized')) === true);
    r.size4 = await call('pelmo_window_ctl', {op: 'size', width: 400, height: 300});
    r.unmaximized = await settle(async () => (await q('is_maximized')) === false);
    r.fullscreen = await call('pelmo_window_ctl', {op: 'fullscreen'});
    r.fullscreened = await settle(async () => (await q('is_fullscreen')) === true);
    r.size5 = await call('pelmo_window_ctl', {op: 'size', width: 400, height: 300});
    r.leftFullscreen = await settle(async () => (await q('is_fullscreen')) === false);
    await settle(() => innerWidth === 400 && innerHeight === 300);
    r.inner5 = [innerWidth, innerHeight];
    r.front = await call('pelmo_window_ctl', {op: 'front'});
    r.focused = await settle(async () => (await q('is_focused')) === true);
    await report(r);
    await call('pelmo_window_ctl', {op: 'close'});
  )"));
  auto shell = start("/app/cmd-ctl");
  auto got = reports_from({"kid", "main"}, 60s);
  auto& r = got["kid"];
  for (const char* op : {"size1", "size2", "size3", "size4", "size5", "frameless", "framed",
                         "maximize", "fullscreen", "front"}) {
    EXPECT_EQ(r[op], kOkNull) << op;
  }
  EXPECT_EQ(r["inner1"], nlohmann::json::array({320, 250}));
  EXPECT_EQ(r["inner2"], nlohmann::json::array({600, 240}));
  EXPECT_EQ(r["width3"], 1280);
  EXPECT_EQ(r["unknown"], err("pelmo_window_ctl: unknown op"));
  EXPECT_EQ(r["undecorated"], true);
  EXPECT_EQ(r["decorated"], true);
  EXPECT_EQ(r["maximized"], true);
  EXPECT_EQ(r["unmaximized"], true);
  EXPECT_EQ(r["fullscreened"], true);
  EXPECT_EQ(r["leftFullscreen"], true);
  EXPECT_EQ(r["inner5"], nlohmann::json::array({400, 300}));
  EXPECT_EQ(r["focused"], true);
  EXPECT_EQ(got["main"]["windows"], nlohmann::json::array({"main"}));
  // Closing the last window ends the shell.
  auto status = shell->wait_exit(15s);
  ASSERT_TRUE(status) << "the shell did not end after \"close\"";
  EXPECT_TRUE(WIFEXITED(*status)) << *status;
}

TEST_F(CommandsE2e, OpenWindow) {
  standin_.page("/app/cmd-open", test_page(R"(
    const r = {from: 'main'};
    const open = (args) => call('pelmo_open_window', args);
    r.relative = await open({url: '/app/cmd-kid'});
    r.http = await open({url: 'http://app.pelmo.ir/app/cmd-kid'});
    r.otherHost = await open({url: 'https://www.pelmo.ir/app/cmd-kid'});
    r.noHost = await open({url: 'https:'});
    r.cleaned = await open({url: 'https://app.pelmo.ir:8443/app/cmd-kid?n=1', label: 'Game Room #1!', width: 300, height: 5000});
    r.kid = await open({url: 'https://app.pelmo.ir/app/cmd-kid?n=2', label: 'private-kid', title: ''});
    r.windows1 = (await call('plugin:window|get_all_windows', {})).ok;
    r.reuse = await open({url: 'https://app.pelmo.ir/app/cmd-kid?n=3', label: 'private-kid', title: 'other'});
    r.badWithOpenLabel = await open({url: 'nope', label: 'private-kid'});
    r.game = await open({url: 'https://app.pelmo.ir/app/cmd-kid?n=4'});
    r.punct = await open({url: 'https://app.pelmo.ir/app/cmd-kid?n=5', label: '#!?'});
    r.long = await open({url: 'https://app.pelmo.ir/app/cmd-kid?n=6', label: 'x'.repeat(60)});
    r.spaced = await open({url: 'https://app.pelmo.ir/app/cmd-kid?n=7', label: 'a b c d e f g h i j k l m n o p q r s t u v w x y z A B C D E F G H I J K L M N O P Q R S T U V W X Y Z 0 1'});
    r.windows2 = (await call('plugin:window|get_all_windows', {})).ok;
    r.titleCleaned = await call('plugin:window|title', {label: 'GameRoom1'});
    r.titleKid = await call('plugin:window|title', {label: 'private-kid'});
    r.sizeCleaned = await call('plugin:window|inner_size', {label: 'GameRoom1'});
    await report(r);
    await waitFor('/app/cmd-kid-closed');
    for (let i = 0; i < 100; i++) {
      if (!(await call('plugin:window|get_all_windows', {})).ok.includes('private-kid')) break;
      await sleep(50);
    }
    await report({from: 'after', windows: (await call('plugin:window|get_all_windows', {})).ok});
  )"));
  standin_.page("/app/cmd-kid", test_page(R"(
    const n = new URLSearchParams(location.search).get('n');
    const r = {from: 'kid' + n, href: location.href, panel: window.__PL_PANEL_URL,
               bootLang: typeof window.__PL_BOOT_LANG, desktop: window.__PELMO_DESKTOP__ === true};
    r.ready = await call('pelmo_app_ready', {});
    r.tts = await call('tts_available', {});
    await report(r);
    if (n === '2') {
      await waitFor('/app/cmd-kid-close');
      await call('pelmo_window_ctl', {op: 'close'});
    }
  )"));
  auto shell = start("/app/cmd-open");
  auto got = reports_from({"main", "kid1", "kid2", "kid4"}, 60s);
  auto& r = got["main"];
  EXPECT_EQ(r["relative"], err("pelmo_open_window: bad address"));
  EXPECT_EQ(r["http"], err("pelmo_open_window: foreign host refused"));
  EXPECT_EQ(r["otherHost"], err("pelmo_open_window: foreign host refused"));
  EXPECT_EQ(r["noHost"], err("pelmo_open_window: bad address"));
  EXPECT_EQ(r["cleaned"], kOkNull);
  EXPECT_EQ(r["kid"], kOkNull);
  EXPECT_EQ(r["reuse"], kOkNull);
  EXPECT_EQ(r["badWithOpenLabel"], err("pelmo_open_window: bad address"));
  EXPECT_EQ(r["game"], kOkNull);
  const auto labels = r["windows2"].get<std::set<std::string>>();
  EXPECT_EQ(r["windows1"].size() + 3, r["windows2"].size()) << r.dump();
  for (const std::string& label : std::vector<std::string>{
           "main", "GameRoom1", "private-kid", "pelmo-game", std::string(48, 'x'),
           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUV"}) {
    EXPECT_TRUE(labels.count(label)) << label << " in " << r["windows2"].dump();
  }
  EXPECT_EQ(r["titleCleaned"], (nlohmann::json{{"ok", "\u067E\u0644\u0645\u0648"}}));
  EXPECT_EQ(r["titleKid"], (nlohmann::json{{"ok", ""}}));
  EXPECT_EQ(r["sizeCleaned"]["ok"]["width"], 480) << r["sizeCleaned"].dump();

  // A further window gets the built-in panel address and no boot language,
  // and fails the own-page test; "pelmo-game" is refused every command.
  for (const char* kid : {"kid1", "kid2"}) {
    EXPECT_EQ(got[kid]["panel"], kBuiltinPanelUrl) << kid;
    EXPECT_EQ(got[kid]["bootLang"], "undefined") << kid;
    EXPECT_EQ(got[kid]["desktop"], true) << kid;
  }
  EXPECT_EQ(got["kid1"]["href"], "https://app.pelmo.ir:8443/app/cmd-kid?n=1");
  EXPECT_EQ(got["kid1"]["ready"], err("Command pelmo_app_ready not allowed by ACL"));  // port
  EXPECT_EQ(got["kid2"]["ready"], err("ready: not the application's own page"));
  EXPECT_EQ(got["kid4"]["ready"], err("Command pelmo_app_ready not allowed by ACL"));
  EXPECT_EQ(got["kid4"]["tts"], err("Command tts_available not allowed by ACL"));

  standin_.page("/app/cmd-kid-close", "closing");
  standin_.page("/app/cmd-kid-closed", "closed");
  auto after = reports_from({"after"}, 20s)["after"];
  // The reused window was not navigated: no page load reported n=3.
  auto windows = after["windows"].get<std::set<std::string>>();
  EXPECT_FALSE(windows.count("private-kid")) << after.dump();
  EXPECT_TRUE(windows.count("main"));
  for (const auto& request : standin_.requests("/app/cmd-kid")) {
    EXPECT_EQ(request.query.find("n=3"), std::string::npos);
  }
}

std::vector<pid_t> shell_processes() {
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const auto exe = fs::read_symlink(entry.path() / "exe", error);
    if (!error && exe == fs::path(kShellPath)) pids.push_back(std::stoi(name));
  }
  return pids;
}

std::vector<std::string> cmdline(pid_t pid) {
  const std::string raw = read_text("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  std::string::size_type start = 0;
  for (auto at = raw.find('\0'); at != std::string::npos; at = raw.find('\0', start)) {
    args.push_back(raw.substr(start, at - start));
    start = at + 1;
  }
  return args;
}

TEST_F(CommandsE2e, OpenAppWindowStartsOneNewShell) {
  standin_.page("/app/cmd-app", test_page(R"(
    const r = {from: 'main'};
    r.relative = await call('pelmo_open_app_window', {url: '/app/cmd-app-kid'});
    r.foreign = await call('pelmo_open_app_window', {url: 'https://foreign.example/app/x'});
    r.http = await call('pelmo_open_app_window', {url: 'http://app.pelmo.ir/app/x'});
    r.started = await call('pelmo_open_app_window', {url: 'https://APP.pelmo.ir/app/cmd-app-kid?x=1#f'});
    await report(r);
  )"));
  standin_.page("/app/cmd-app-kid", test_page(R"(
    await report({from: 'kid', href: location.href, panel: window.__PL_PANEL_URL,
                  ready: await call('pelmo_app_ready', {})});
  )"));
  auto shell = start("/app/cmd-app");
  auto got = reports_from({"main", "kid"}, 60s);
  EXPECT_EQ(got["main"]["relative"], err("bad address"));
  EXPECT_EQ(got["main"]["foreign"], err("foreign host refused"));
  EXPECT_EQ(got["main"]["http"], err("foreign host refused"));
  EXPECT_EQ(got["main"]["started"], kOkNull);
  const std::string serialized = "https://app.pelmo.ir/app/cmd-app-kid?x=1#f";
  // The new shell's main window opens the address and passes the test there.
  EXPECT_EQ(got["kid"]["panel"], serialized);
  EXPECT_EQ(got["kid"]["ready"], kOkNull);

  std::vector<pid_t> others;
  for (pid_t pid : shell_processes()) {
    if (pid != shell->pid()) others.push_back(pid);
  }
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(cmdline(others[0]), (std::vector<std::string>{kShellPath, serialized}));
  // The new shell is not this test's child but the first shell's; it goes
  // when the run's PID namespace does, or here.
  kill(others[0], SIGTERM);
}

}  // namespace
}  // namespace pelmo::e2e

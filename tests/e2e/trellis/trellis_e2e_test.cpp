// End to end: the example program on trellis, under the platform's display,
// with real WebKitGTK pages reporting to the stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "e2e_support.h"
#include "example_process.h"
#include "standin_client.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using pelmo::e2e::descendants_of;
using pelmo::e2e::Standin;
using trellis_e2e::ExampleProcess;

// Bounds a single wait, so a test that reads two reports can take up to 60 s before it gives up on
// both.
constexpr auto kReportTimeout = 30s;

// Shared by every test page: a call that never throws, and the report.
constexpr std::string_view kPrelude = R"(<!doctype html><meta charset="utf-8"><script>
const T = window.__TRELLIS__;
async function settle(p) { try { return {ok: await p}; } catch (e) { return {err: e}; } }
const inv = (c, a) => settle(T.core.invoke(c, a));
function report(x) {
  const target = location.protocol === 'trellis:' ? 'https://app.pelmo.ir/report' : '/report';
  return fetch(target, {method: 'POST', body: JSON.stringify(x)});
}
</script>)";

// Puts the prelude ahead of `body`, whose scripts use its T, inv, settle and report. T is read
// when the prelude runs, so the bridge must already be in the document by then. The prelude's
// report() needs a full address on a trellis: page, where "/report" would resolve to the asset
// scheme; other pages post to their own origin.
std::string page(std::string_view body) {
  return std::string(kPrelude) + std::string(body);
}

// Fixture shared by the tests. A test registers its pages first and calls start() afterwards,
// because the command line is fixed at that point; it then reads what the pages post through
// next_report(). GoogleTest builds a new fixture for each test, so assets and arguments do not
// carry over.
class TrellisE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("PELMO_E2E_TMP");
    // A fatal failure here leaves SetUp() before the null pointer reaches the path constructor,
    // and GoogleTest then skips the test body.
    ASSERT_NE(tmp, nullptr) << "run inside tests/e2e/platform/run-in-platform";
    // The test's name is part of the directory, since most tests write an index.html and would
    // otherwise overwrite each other's. FailingSetupHookAborts, for example, gets
    // "trellis-FailingSetupHookAborts".
    dir_ =
        std::filesystem::path(tmp) /
        ("trellis-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // An existing directory is no error here, so a repeated run reuses it and asset() overwrites
    // the files.
    std::filesystem::create_directories(dir_);
  }

  // An asset of the example's store, passed on its command line.
  void asset(const std::string& key, const std::string& html) {
    // `key` has to be a plain file name: dir_ is the one directory created, and the leading slash
    // is added below.
    const auto path = dir_ / key;
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before start() can launch the program.
    std::ofstream(path) << html;
    args_.push_back("--asset");
    // The key "index.html" becomes the argument "/index.html=<dir_>/index.html", following its own
    // "--asset" flag.
    args_.push_back("/" + key + "=" + path.string());
  }

  // The caller owns the returned process. `env` changes single variables of the inherited
  // environment, and kPipe is needed for tests that later call write_stdin().
  std::unique_ptr<ExampleProcess> start(
      std::vector<std::string> extra = {}, std::vector<std::string> env = {},
      ExampleProcess::Stdin stdin_mode = ExampleProcess::Stdin::kInherit) {
    // Works on a copy, so `extra` applies to this process alone and a test can call start()
    // repeatedly with different options.
    std::vector<std::string> args = args_;
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ExampleProcess>(TRELLIS_EXAMPLE_PATH, args, env, stdin_mode);
  }

  json next_report(ExampleProcess& process) {
    auto report = standin_.next_report(kReportTimeout);
    if (!report) {
      // ASSERT macros cannot be used in a function that returns a value, so the timeout is
      // recorded as a non-fatal failure, with the program's output to explain it. The null json
      // lets a loop over several reports stop early by testing is_null().
      ADD_FAILURE() << "no report; stdout:\n" << process.out() << "\nstderr:\n" << process.err();
      return nullptr;
    }
    // A body that is not JSON makes parse() throw, which GoogleTest reports as a failure of the
    // test.
    return json::parse(report->body);
  }

  // Initialised with the fixture, so it exists before SetUp() runs.
  Standin standin_ = Standin::from_env();
  std::filesystem::path dir_;
  // Flag and value pairs in the order asset() was called; start() puts its `extra` arguments after
  // them.
  std::vector<std::string> args_;
};

// Returns the base name of argv[0], or an empty string when the process is gone or has no command
// line, which matches no program. The shorter /proc/<pid>/comm would not do: Linux cuts it to 15
// characters, and "WebKitWebProcess" has 16.
std::string program_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string argv0;
  // The arguments in cmdline are separated by NUL bytes, so reading up to the first one yields
  // argv[0] even if it contains spaces.
  std::getline(in, argv0, '\0');
  return std::filesystem::path(argv0).filename().string();
}

// The namespace `pid` is in, as "mnt:[4026531841]"; empty when unreadable.
std::string namespace_of(pid_t pid, const char* kind) {
  // With an error code, a process that ends during the check gives an empty string where the other
  // overload would throw.
  std::error_code error;
  const auto link =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, error);
  return error ? std::string() : link.string();
}

// How many PID namespaces deep `pid` is: the number of ids on its NSpid line.
std::size_t pid_namespace_depth(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // The file has one field per line, and the lines before NSpid are skipped.
    if (!line.starts_with("NSpid:")) continue;
    // 6 is the length of "NSpid:". The rest holds one id per nested namespace, so "NSpid: 4120 2"
    // yields the ids 4120 and 2 and a depth of 2, while a process that is not nested yields 1.
    std::istringstream ids(line.substr(6));
    std::size_t depth = 0;
    for (std::string id; ids >> id;) ++depth;
    return depth;
  }
  // Reached when the file cannot be read or has no NSpid line. No real depth is 0, so a web
  // process with this result fails the test that it is deeper than the program.
  return 0;
}

// The descendants of `root` that run `program`.
std::vector<pid_t> processes_of(pid_t root, std::string_view program) {
  // A snapshot: processes may start or end while it is taken, so tests that wait for one to appear
  // call this in a loop.
  std::vector<pid_t> found;
  for (const pid_t pid : descendants_of(root)) {
    if (program_of(pid) == program) found.push_back(pid);
  }
  return found;
}

// Matching on argv[0] leaves out the sandbox's wrapper processes, which are descendants too but
// run another program.
std::vector<pid_t> web_processes_of(pid_t root) {
  return processes_of(root, "WebKitWebProcess");
}

// The mapped windows of the display with exactly this title, as xdotool
// finds them.
std::size_t visible_windows_titled(const std::string& title) {
  // `title` goes unescaped into a quoted shell word and a regular expression, so it must be plain
  // text without quotes or pattern characters. The anchors keep a longer title that merely
  // contains this one from matching.
  const std::string command = "xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null";
  FILE* out = ::popen(command.c_str(), "r");
  // A pipe that cannot be opened counts as no windows, the same result as a search without a
  // match.
  if (out == nullptr) return 0;
  std::size_t lines = 0;
  // xdotool prints one window id per line, so the number of newlines is the number of windows.
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) lines += c == '\n';
  ::pclose(out);
  return lines;
}

// Has the shape that settle() in the prelude gives a resolved call, so a report can be compared
// with it directly. A command that resolves with null reads as ok(nullptr).
json ok(json value) {
  return json{{"ok", std::move(value)}};
}
// The rejected counterpart. The bridge rejects with plain text, so an error object in its place
// would not compare equal.
json err(std::string text) {
  return json{{"err", std::move(text)}};
}

// Makes all its calls in one page and posts them as one object, which saves a process start per
// case. "Echo" is refused where "echo" is served, so command names are case-sensitive. For
// arguments, null is accepted for `lang` but not for `text`, and the string "1.5" is not converted
// to a number for `rate`.
TEST_F(TrellisE2e, InvokeResolvesRejectsAndReadsArguments) {
  asset("index.html", page(R"(<script>(async () => {
    const r = {};
    r.echo = await inv('echo', {value: {a: [1, 'x', null], s: 'ü'}});
    r.fail = await inv('fail');
    r.unserved = await inv('unserved');
    r.tray = await inv('plugin:tray|new');
    r.bundle = await inv('plugin:app|bundle_type');
    r.hidden = await inv('plugin:app|app_hide');
    r.misspelt = await inv('Echo');
    r.missing = await inv('args_probe', {});
    r.rate_string = await inv('args_probe', {text: 'a', rate: '1.5'});
    r.total_negative = await inv('args_probe', {text: 'a', total: -1});
    r.text_number = await inv('args_probe', {text: 5});
    r.text_null = await inv('args_probe', {text: null});
    r.lang_bool = await inv('args_probe', {text: 'a', lang: true});
    r.bytes = await inv('args_probe', new Uint8Array([1, 2, 3]));
    r.ok = await inv('args_probe', {text: 'a', lang: null, rate: 1.5, total: 42});
    r.task = await inv('task_echo', {text: 'abc'});
    r.task_missing = await inv('task_echo', {});
    r.lost = await inv('task_lost');
    r.version = await inv('plugin:app|version');
    r.trellis_version = await inv('plugin:app|trellis_version');
    r.name = await inv('plugin:app|name');
    r.title = await inv('plugin:window|title');
    r.join = await inv('plugin:path|join', {paths: ['/a', 'b/../c']});
    r.state = await inv('state_probe');
    r.maximized = await inv('plugin:window|is_maximized');
    r.inner = await inv('plugin:window|inner_size');
    r.content_type = document.contentType;
    r.href = location.href;
    await report(r);
  })();</script>)"));
  auto process = start();
  const json r = next_report(*process);
  // Keys match the fields the page fills in. Refusals come in distinct wordings: a command or
  // plugin that is not found, a command the ACL does not allow, and arguments that do not fit.
  // "join" also shows that paths are normalised: "/a" and "b/../c" give "/a/c".
  const std::map<std::string, json> expected = {
      {"echo", ok(json{{"a", {1, "x", nullptr}}, {"s", "ü"}})},
      {"fail", err("example failure text")},
      {"unserved", err("Command unserved not found")},
      {"tray", err("plugin tray not found")},
      {"bundle", err("Command bundle_type not found")},
      {"hidden", err("Command plugin:app|app_hide not allowed by ACL")},
      {"misspelt", err("Command Echo not allowed by ACL")},
      {"missing", err("invalid args `text` for command `args_probe`: command args_probe missing "
                      "required key text")},
      {"rate_string", err("invalid args `rate` for command `args_probe`: invalid type: string "
                          "\"1.5\", expected a number")},
      {"total_negative", err("invalid args `total` for command `args_probe`: invalid value: "
                             "integer `-1`, expected a whole number")},
      {"text_number", err("invalid args `text` for command `args_probe`: invalid type: integer "
                          "`5`, expected a string")},
      {"text_null", err("invalid args `text` for command `args_probe`: invalid type: null, "
                        "expected a string")},
      {"lang_bool", err("invalid args `lang` for command `args_probe`: invalid type: boolean "
                        "`true`, expected a string")},
      {"bytes", err("invalid args `text` for command `args_probe`: command args_probe expected a "
                    "value for key text but the IPC call used a bytes payload")},
      {"ok", ok(json{{"text", "a"}, {"lang", nullptr}, {"rate", 1.5}, {"total", 42}})},
      {"task", ok(json{{"text", "ABC"}, {"on_gui", false}})},
      {"task_missing", err("invalid args `text` for command `task_echo`: command task_echo "
                           "missing required key text")},
      {"lost", err("worker")},
      {"version", ok("1.2.3")},
      {"trellis_version", ok("0.1.0")},
      {"name", ok("trellis-example")},
      {"title", ok("trellis example")},
      {"join", ok("/a/c")},
      {"state", ok(json{{"counter", 1},
                        {"missing",
                         "invalid args `missing` for command `state_probe`: no state "
                         "of its type is registered"}})},
      {"content_type", "text/html"},
      {"href", "trellis://localhost/index.html"},
  };
  // value() substitutes null for a field the page did not send, so a missing answer fails under
  // its own key and the remaining keys are still compared.
  for (const auto& [key, value] : expected) EXPECT_EQ(r.value(key, json()), value) << key;
  // `maximized` and `inner` are compared outside the map because the window's size has only a
  // lower bound, not one exact value.
  EXPECT_EQ(r["maximized"], ok(false));
  // At least the minimum inner size the example asks for.
  EXPECT_GE(r["inner"]["ok"].value("width", 0), 400) << r["inner"];
  // The default of 0 makes a reply without this field fail the bound.
  EXPECT_GE(r["inner"]["ok"].value("height", 0), 300) << r["inner"];
}

// `wide` is 2 + 40000 + 2 = 40004 code units and `plain` is 40000, both past the 32768 limit.
// `wide` mixes a NUL, characters of two and three UTF-8 bytes and a surrogate pair, which would
// expose a wrong length or conversion. The comparison happens in the page, and a mismatch reports
// just the first 200 characters.
TEST_F(TrellisE2e, LongArgumentsArriveAsSent) {
  // From 32 Ki code units on a string argument travels as a value, not as
  // JSON text; every form still reads as JSON would have it.
  asset("index.html", page(R"(<script>(async () => {
    const wide = '\u00fc\u0000' + '\u4e2d'.repeat(40000) + '\ud83d\ude00';
    const plain = 'x'.repeat(40000);
    const same = (got, want) => got.ok === want || JSON.stringify(got).slice(0, 200);
    const r = {};
    r.wide = same(await inv('echo', {value: wide}), wide);
    r.plain = same(await inv('echo', {value: plain}), plain);
    const probe = await inv('args_probe', {text: wide, lang: null, rate: 1.5, total: 42, extra: true});
    r.probe = probe.ok ? [probe.ok.text === wide, probe.ok.lang, probe.ok.rate, probe.ok.total] : probe;
    r.wrong = await inv('args_probe', {text: wide, total: -1});
    r.lone = same(await inv('echo', {value: plain + '\ud800'}), plain + '\ufffd');
    const nested = await inv('echo', {value: {s: plain, n: [1, null]}});
    r.nested = nested.ok ? nested.ok.s === plain && JSON.stringify(nested.ok.n) : nested;
    const bytes = await inv('args_probe', new Uint8Array(20000));
    r.bytes = bytes.err;
    await report(r);
  })();</script>)"));
  auto process = start();
  const json r = next_report(*process);
  // `lone` holds because an unpaired surrogate has no UTF-8 form and is expected back as U+FFFD.
  // `probe` also sends an argument the command does not know, which must be ignored. The
  // parentheses around the json keep the commas in its braces from splitting the macro's
  // arguments.
  EXPECT_EQ(r, (json{{"wide", true},
                     {"plain", true},
                     {"probe", {true, nullptr, 1.5, 42}},
                     {"wrong", err("invalid args `total` for command `args_probe`: invalid value: "
                                   "integer `-1`, expected a whole number")},
                     {"lone", true},
                     {"nested", "[1,null]"},
                     {"bytes",
                      "invalid args `text` for command `args_probe`: command args_probe "
                      "expected a value for key text but the IPC call used a bytes "
                      "payload"}}))
      << process->err();
}

// The sixteen loops share `next`; there is no await between the test and the increment, so exactly
// 100000 numbers are handed out. Odd and even numbers call different commands: 7 must yield
// "1.2.3" and 6 must yield 6, so replies swapped between neighbouring calls count as wrong.
TEST_F(TrellisE2e, ManyCallsInFlightAreEachAnsweredOnce) {
  // Sixteen at a time, as fast as the page can send them: each reply is the
  // call's own, and the process that answers them lives on. (Reply values
  // made in a script context of their own once brought the engine down
  // within some ten thousand calls.)
  asset("index.html", page(R"(<script>(async () => {
    const calls = 100000;
    let next = 0, wrong = 0, answered = 0;
    await Promise.all(Array.from({length: 16}, async () => {
      while (next < calls) {
        const n = next++;
        const got = await inv(n % 2 ? 'plugin:app|version' : 'echo', {value: n});
        answered++;
        if (got.ok !== (n % 2 ? '1.2.3' : n)) wrong++;
      }
    }));
    await report({answered, wrong});
  })();</script>)"));
  auto process = start();
  std::optional<pelmo::e2e::Report> report;
  // This run takes far longer than one ordinary report, so it has a deadline of its own in place
  // of next_report() of the fixture.
  const auto deadline = std::chrono::steady_clock::now() + 240s;
  while (!report && std::chrono::steady_clock::now() < deadline) {
    // Waits in slices of one second, so the end of the process is noticed soon and not after the
    // full 240 s.
    report = standin_.next_report(1s);
    if (!report) {
      // A zero timeout just asks whether the process has ended.
      const auto status = process->wait_exit(0ms);
      // The streamed values are evaluated on failure alone, which is exactly when `status` holds a
      // value to dereference.
      ASSERT_FALSE(status) << "the example ended with status " << *status << "; stderr:\n"
                           << process->err();
    }
  }
  ASSERT_TRUE(report) << "no report; stderr:\n" << process->err();
  // `answered` guards against lost replies and `wrong` against mixed-up ones; either number alone
  // would miss the other case.
  EXPECT_EQ(json::parse(report->body), (json{{"answered", 100000}, {"wrong", 0}}))
      << process->err();
}

// Posts to the raw message handler, going around T.core.invoke, which supplies the key. The three
// messages are an object without a key, one with a wrong key, and bare text. The last call is a
// regular one, awaited after the others have settled.
TEST_F(TrellisE2e, RequestWithoutTheKeyIsDroppedWithoutReply) {
  asset("index.html", page(R"(<script>(async () => {
    const h = window.webkit.messageHandlers.trellis_ipc;
    const none = await h.postMessage({c: 'mark', p: JSON.stringify({name: 'nokey'})});
    const wrong = await h.postMessage({k: 'wrong', c: 'mark', p: JSON.stringify({name: 'wrongkey'})});
    const text = await h.postMessage('mark');
    await T.core.invoke('mark', {name: 'after'});
    await report({none: String(none), wrong: String(wrong), text: String(text)});
  })();</script>)"));
  auto process = start();
  const json r = next_report(*process);
  // The engine settles an unanswered message with undefined: no reply came.
  EXPECT_EQ(r, (json{{"none", "undefined"}, {"wrong", "undefined"}, {"text", "undefined"}}));
  // Shows that `mark` does print when it is let through; without this the two absences below would
  // prove nothing.
  EXPECT_NE(process->out().find("MARK after"), std::string::npos);
  EXPECT_EQ(process->out().find("MARK nokey"), std::string::npos);
  EXPECT_EQ(process->out().find("MARK wrongkey"), std::string::npos);
  const std::string line = "trellis: dropped a page request that did not carry the invoke key\n";
  const std::string err = process->err();
  std::size_t count = 0;
  // Counts the occurrences by resuming one character past the last hit. One identical line is
  // expected per dropped message.
  for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 3u) << err;
}

// Covers a remote page and a local asset page, one per window, first through what the engine
// reports and then through the kernel's view of the processes.
TEST_F(TrellisE2e, WebProcessesRunInWebKitsSandbox) {
  standin_.page("/sandboxed", page(R"(<script>(async () => {
    await report({who: 'remote', probe: await inv('sandbox_probe')});
  })();</script>)"));
  asset("index.html", page(R"(<script>(async () => {
    await report({who: 'local', probe: await inv('sandbox_probe'), href: location.href});
  })();</script>)"));
  auto process = start({"--second", "second=https://app.pelmo.ir/sandboxed"});
  std::map<std::string, json> got;
  // The two windows load independently and may report in either order, so the reports are stored
  // by their `who` field.
  for (int i = 0; i < 2; ++i) {
    const json r = next_report(*process);
    // Stops at the first timeout, since value() below throws on a null json.
    if (r.is_null()) break;
    got[r.value("who", "")] = r;
  }
  // The asset scheme still serves the local page, and both pages reach the
  // bridge from inside the sandbox.
  EXPECT_EQ(got["local"]["href"], "trellis://localhost/index.html");
  // Indexing the map creates a null entry for a page that did not report, so the comparison fails
  // cleanly.
  EXPECT_EQ(got["local"]["probe"], ok(json{{"enabled", true}}));
  EXPECT_EQ(got["remote"]["probe"], ok(json{{"enabled", true}}));

  // The setting is not just recorded: every web process runs under
  // bubblewrap, in mount and PID namespaces of its own.
  const pid_t app = process->pid();
  // Taken while the program is still running, since its web processes are found by walking down
  // from its pid.
  const std::vector<pid_t> web = web_processes_of(app);
  // Without this, an empty list would skip the loop below and the test would pass without having
  // looked at anything.
  ASSERT_FALSE(web.empty()) << "no WebKitWebProcess below the example process";
  const std::string app_mnt = namespace_of(app, "mnt"), app_pid = namespace_of(app, "pid");
  // An empty name here would differ from any readable one, and the inequality checks below would
  // hold without meaning.
  ASSERT_FALSE(app_mnt.empty());
  ASSERT_FALSE(app_pid.empty());
  for (const pid_t pid : web) {
    SCOPED_TRACE("web process " + std::to_string(pid));
    const std::string mnt = namespace_of(pid, "mnt"), in_pid = namespace_of(pid, "pid");
    // The same guard for the web process: an unreadable link must fail and not count as a
    // different namespace.
    EXPECT_FALSE(mnt.empty());
    EXPECT_NE(mnt, app_mnt);
    EXPECT_FALSE(in_pid.empty());
    EXPECT_NE(in_pid, app_pid);
    // A different namespace could still be a sibling or a parent. A greater depth, such as 2
    // against 1, shows that the web process sits in a further nested one.
    EXPECT_GT(pid_namespace_depth(pid), pid_namespace_depth(app));
  }
}

// WebKit cannot set its sandbox up when the session bus address names a
// socket in a directory that is gone, and would abort the program; the
// pages then load without the sandbox, and standard error says so.
TEST_F(TrellisE2e, StaleSessionBusAddressLoadsPagesWithoutTheSandbox) {
  asset("index.html", page(R"(<script>(async () => {
    await report({probe: await inv('sandbox_probe')});
  })();</script>)"));
  // ExampleProcess splits an entry at its first "=", so the value keeps its own: the variable is
  // set to "unix:path=/nonexistent/bus".
  auto process = start({}, {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"});
  const json r = next_report(*process);
  // The report arriving at all shows that the page loaded and the bridge works; the probe then has
  // to admit that the sandbox is off.
  EXPECT_EQ(r["probe"], ok(json{{"enabled", false}}));
  EXPECT_NE(process->err().find("trellis: the session bus address names a socket in a directory "
                                "that does not exist; web processes run without WebKit's "
                                "sandbox\n"),
            std::string::npos)
      << process->err();
}

// Same asset page and same `echo` call that succeed in the default window, so the label is the one
// thing that can cause the refusal. Built-in plugin commands such as listen are refused along with
// the program's own.
TEST_F(TrellisE2e, WindowLabelOutsideTheRulesIsRefused) {
  asset("index.html", page(R"(<script>(async () => {
    await report({echo: await inv('echo', {value: 1}),
                  listen: await settle(T.event.listen('x', () => {}))});
  })();</script>)"));
  auto process = start({"--label", "pelmo-game"});
  const json r = next_report(*process);
  EXPECT_EQ(r["echo"], err("Command echo not allowed by ACL"));
  EXPECT_EQ(r["listen"], err("Command plugin:event|listen not allowed by ACL"));
}

TEST_F(TrellisE2e, CallerOriginIsTheWebviewAddress) {
  standin_.page("/acl", page(R"(<script>(async () => {
    await report({href: location.href, echo: await inv('echo', {value: 1})});
  })();</script>)"));
  // Query and fragment do not affect the decision. Each refused case changes one part of the
  // allowed origin: the host, the scheme or the port.
  const std::vector<std::pair<std::string, json>> cases = {
      {"https://app.pelmo.ir/acl", ok(1)},
      {"https://app.pelmo.ir/acl?q=1#f", ok(1)},
      {"https://foreign.example/acl", err("Command echo not allowed by ACL")},
      {"http://app.pelmo.ir/acl", err("Command echo not allowed by ACL")},
      {"https://app.pelmo.ir:8443/acl", err("Command echo not allowed by ACL")},
  };
  for (const auto& [url, expected] : cases) {
    // The address is given at start, so each case needs a process of its own.
    auto process = start({"--url", url});
    const json r = next_report(*process);
    EXPECT_EQ(r["echo"], expected) << url;
    // Ends this case's process before the next starts, so that each report read belongs to the
    // case being checked.
    process->stop();
  }
}

// Uses two windows: the second shows the foreign page, and the first asks the program to navigate
// it. The new page is held back for 3 s, which keeps the navigation pending while the old page
// goes on calling.
TEST_F(TrellisE2e, PageBeingNavigatedAwayIsJudgedByItsOwnAddress) {
  // While a navigation that the application started is pending, WebKit
  // already reports the new address; the page that still runs is the old,
  // foreign one and must stay refused. Its calls are commands that print
  // natively when they run.
  standin_.script("/slow", {.status = 200,
                            .body = page("<script>inv('mark', {name: 'arrived'});</script>"),
                            .content_type = "text/html",
                            .delay_s = 3.0});
  // Calls every 50 ms, roughly 60 attempts during the 3 s delay. The counter gives each attempt
  // its own name, so the output would show which one got through.
  standin_.page("/foreign", R"(<!doctype html><script>
    let n = 0;
    setInterval(() => window.__TRELLIS__.core.invoke('mark', {name: 'leaked-' + n++}), 50);
  </script>)");
  // The first second lets the foreign page load and begin calling before the navigation starts.
  asset("index.html", page(R"(<script>(async () => {
    await new Promise(r => setTimeout(r, 1000));
    await inv('navigate_to', {label: 'second', url: 'https://app.pelmo.ir/slow'});
  })();</script>)"));
  auto process = start({"--second", "second=https://foreign.example/foreign"});
  // The marker comes from the new page, so by then the pending phase is over and its own calls are
  // allowed. Looking for leaks any earlier could miss one. The 20 s cover the 1 s wait, the 3 s
  // delay and the loading.
  ASSERT_TRUE(process->wait_stdout("MARK arrived", 20s)) << process->out() << process->err();
  EXPECT_EQ(process->out().find("MARK leaked"), std::string::npos) << process->out();
}

// pushState() changes the address without loading a document, so the bridge must follow the
// address while the page keeps running.
TEST_F(TrellisE2e, SameDocumentNavigationKeepsAccess) {
  standin_.page("/start", page(R"(<script>(async () => {
    history.pushState({}, '', '/elsewhere?q=2#h');
    await report({echo: await inv('echo', {value: 2}), url: await inv('current_url')});
  })();</script>)"));
  auto process = start({"--url", "https://app.pelmo.ir/start"});
  const json r = next_report(*process);
  EXPECT_EQ(r["echo"], ok(2));
  // The program sees the new address complete with query and fragment, not the one it started
  // with.
  EXPECT_EQ(r["url"], ok("https://app.pelmo.ir/elsewhere?q=2#h"));
}

// The bridge judges calls of one command in a row once per document
// address: a same-document change of address or a new document is judged
// anew.
TEST_F(TrellisE2e, AnAllowedCommandIsJudgedAgainWhenTheAddressChanges) {
  // Each address is probed twice where a remembered decision could matter: the second call may
  // reuse the first one's result, but an allowance must not survive the move to a refused path,
  // nor a refusal the move back. The page navigates away after its report has been posted, so the
  // two reports arrive in a fixed order.
  standin_.page("/app/ok1", page(R"(<script>(async () => {
    const r = {};
    r.first = await inv('path_probe');
    r.again = await inv('path_probe');
    history.pushState({}, '', '/app/not');
    r.moved = await inv('path_probe');
    r.movedAgain = await inv('path_probe');
    history.pushState({}, '', '/app/ok2');
    r.back = await inv('path_probe');
    await report(r);
    location.href = 'https://foreign.example/app/ok3';
  })();</script>)"));
  // The path has the same form as the two allowed ones, so the refusal has to come from the host.
  // The last argument registers the page for that host.
  standin_.page("/app/ok3", page(R"(<script>(async () => {
    await report({foreign: await inv('path_probe'), href: location.href});
  })();</script>)"),
                "foreign.example");
  auto process = start({"--url", "https://app.pelmo.ir/app/ok1"});
  const json refused = err("Command path_probe not allowed by ACL");
  const json r = next_report(*process);
  EXPECT_EQ(r["first"], ok(true));
  EXPECT_EQ(r["again"], ok(true));
  EXPECT_EQ(r["moved"], refused);
  EXPECT_EQ(r["movedAgain"], refused);
  EXPECT_EQ(r["back"], ok(true));
  // Comes from the second document, which the first one opened; a failed navigation shows up here
  // as a timeout.
  const json foreign = next_report(*process);
  EXPECT_EQ(foreign["href"], "https://foreign.example/app/ok3");
  EXPECT_EQ(foreign["foreign"], refused);
}

// The expected order is "init:top" before "page" in the top document, and no trace of either the
// init script or the bridge in the frame.
TEST_F(TrellisE2e, InitScriptRunsFirstInTheTopFrameOnly) {
  // `|| null` matters because JSON drops undefined fields, and the report would then lack `order`
  // instead of showing it as null.
  asset("frame.html", R"(<!doctype html><script>
    parent.postMessage({order: window.__EXAMPLE_ORDER__ || null, api: typeof window.__TRELLIS__}, '*');
  </script>)");
  // The fallback to an empty array turns a missing init script into ["page"], a clear mismatch,
  // where push() on undefined would throw and send no report. The message listener is added before
  // the iframe is parsed, so the frame's message cannot come too early.
  asset("index.html", page(R"(<script>
    window.__EXAMPLE_ORDER__ = window.__EXAMPLE_ORDER__ || [];
    window.__EXAMPLE_ORDER__.push('page');
    const top_order = window.__EXAMPLE_ORDER__.slice();
    window.addEventListener('message', (m) => {
      report({top: top_order, api_at_init: window.__EXAMPLE_API_AT_INIT__, frame: m.data});
    });
  </script><iframe src="frame.html"></iframe>)"));
  auto process = start();
  const json r = next_report(*process);
  EXPECT_EQ(r["top"], json::array({"init:top", "page"}));
  EXPECT_EQ(r["api_at_init"], true);
  // "undefined" is the text that typeof yields in the frame, not a missing value.
  EXPECT_EQ(r["frame"], (json{{"order", nullptr}, {"api", "undefined"}}));
}

// Checks delivery to all windows, delivery to one window, and unlistening. The page load order is
// unknown and an event sent before its listener exists is lost, so the second page repeats
// `second-ready` until `ping` reaches it.
TEST_F(TrellisE2e, EventsReachListenersInEveryWindow) {
  // Listens for `second-ready` last, so the other listeners are in place before anything is fired.
  // The repeats make `fired` necessary: without it each one would emit both events again.
  // "main-unlistened" and "main-only" are reports that must not appear.
  asset("main.html", page(R"(<script>(async () => {
    await T.event.listen('ping', e => report({who: 'main', event: e.event, payload: e.payload}));
    const un = await T.event.listen('ping', e => report({who: 'main-unlistened'}));
    await un();
    await T.event.listen('only', e => report({who: 'main-only'}));
    let fired = false;
    await T.event.listen('second-ready', async () => {
      if (fired) return;
      fired = true;
      await T.core.invoke('emit_event', {event: 'ping', payload: {n: 1}});
      await T.event.emitTo('second', 'only', {n: 2});
    });
  })();</script>)"));
  // Both listeners are registered before the timer starts, so the first `second-ready` already
  // means this page can receive.
  asset("second.html", page(R"(<script>(async () => {
    let timer;
    await T.event.listen('ping', e => {
      clearInterval(timer);
      report({who: 'second', event: e.event, payload: e.payload});
    });
    await T.event.listen('only', e => report({who: 'second-only', payload: e.payload}));
    timer = setInterval(() => T.event.emit('second-ready', null), 200);
  })();</script>)"));
  auto process = start({"--url", "app:main.html", "--second", "second=app:second.html"});
  // The order of the three reports is open, but their number is not: a multiset ignores the first
  // and still catches a duplicate.
  std::multiset<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    const json r = next_report(*process);
    if (r.is_null()) break;
    seen.insert(r.dump());
  }
  // Anything that should not arrive has had time to.
  auto extra = standin_.next_report(1500ms);
  // A fourth report means that a removed listener ran or that an event meant for the second window
  // reached the first.
  EXPECT_FALSE(extra) << extra->body;
  // dump() writes object keys in sorted order, so equal objects give equal text whatever order the
  // page used.
  EXPECT_EQ(seen, (std::multiset<std::string>{
                      json{{"who", "main"}, {"event", "ping"}, {"payload", {{"n", 1}}}}.dump(),
                      json{{"who", "second"}, {"event", "ping"}, {"payload", {{"n", 1}}}}.dump(),
                      json{{"who", "second-only"}, {"payload", {{"n", 2}}}}.dump()}));
  // A listener inside the program receives the page-triggered event too and prints its payload.
  EXPECT_TRUE(process->wait_stdout("NATIVE ping {\"n\":1}", 5s)) << process->out();
}

// The two cases differ for the caller: a throwing command rejects its call, while a throwing
// listener leaves the emit successful and is logged. The final `echo` shows that the process
// survived both.
TEST_F(TrellisE2e, WhatIsThrownStopsAtTheFrameworkWhateverItIs) {
  // Neither a handler nor a native listener throws a std::exception here.
  asset("index.html", page(R"(<script>(async () => {
    const thrown = await inv('throw_other');
    const emitted = await inv('plugin:event|emit', {event: 'throw', payload: 1});
    const after = await inv('echo', {value: 'alive'});
    await report({thrown, emitted, after});
  })();</script>)"));
  auto process = start();
  const json r = next_report(*process);
  EXPECT_EQ(
      r, (json{{"thrown", err("unknown error")}, {"emitted", ok(nullptr)}, {"after", ok("alive")}}))
      << process->err();
  EXPECT_NE(process->err().find("trellis: an event listener failed: unknown error\n"),
            std::string::npos)
      << process->err();
}

TEST_F(TrellisE2e, WindowOperationsFromAWorkerWhileTheGuiIsBusy) {
  // The worker's operations are started without awaiting them, and `busy_gui` then holds the GUI
  // thread for 1500 ms, so the two overlap. settle() is attached at once so that a rejection in
  // the meantime is not left unhandled.
  asset("index.html", page(R"(<script>(async () => {
    const ops = settle(T.core.invoke('worker_window_ops', {label: 'second'}));
    const busy = await inv('busy_gui', {ms: 1500});
    await report({ops: await ops, busy: busy});
  })();</script>)"));
  asset("blank.html", "<!doctype html><title>blank</title>");
  auto process = start({"--second", "second=app:blank.html"});
  const json r = next_report(*process);
  EXPECT_EQ(r["busy"], ok(nullptr));
  // Names in the order the worker completed them; set_decorations and set_fullscreen appear twice
  // because each is called twice.
  const json steps = json::array({"set_size", "center", "maximize", "unmaximize", "set_decorations",
                                  "set_decorations", "set_fullscreen", "set_fullscreen", "show",
                                  "set_focus", "run_on_native_webview", "close"});
  // Using the window after `close` has to produce an error text that names it, not a crash or a
  // hang.
  EXPECT_EQ(r["ops"], ok(json{{"steps", steps},
                              {"url", "trellis://localhost/blank.html"},
                              {"ran_natively", true},
                              {"gone_after_close", true},
                              {"show_after_close", "window second is closed"}}));
  EXPECT_TRUE(process->wait_stdout("EVENT second destroyed", 5s));
}

TEST_F(TrellisE2e, ClearingBrowsingDataRemovesCookies) {
  // Reads the cookie back before clearing, since an empty cookie afterwards would mean nothing if
  // it had not been stored. The results travel in the next page's query, because the navigation
  // discards this page's variables.
  standin_.page("/cookie1", page(R"(<script>(async () => {
    document.cookie = 'trellis_c=1; max-age=3600; path=/';
    const before = document.cookie;
    const cleared = await inv('clear_data');
    location.href = '/cookie2?before=' + encodeURIComponent(before) +
                    '&cleared=' + encodeURIComponent(JSON.stringify(cleared));
  })();</script>)"));
  standin_.page("/cookie2", page(R"(<script>
    report({cookie: document.cookie, query: location.search});
  </script>)"));
  auto process = start({"--url", "https://app.pelmo.ir/cookie1"});
  const json r = next_report(*process);
  EXPECT_EQ(r["cookie"], "");
  // The page encoded its values with encodeURIComponent: the cookie "trellis_c=1" becomes
  // "trellis_c%3D1", and the rest is the JSON text of ok(nullptr).
  EXPECT_EQ(r["query"], "?before=trellis_c%3D1&cleared=%7B%22ok%22%3Anull%7D");
  const auto requests = standin_.requests("/cookie2");
  ASSERT_FALSE(requests.empty());
  EXPECT_FALSE(requests.back().header("Cookie")) << *requests.back().header("Cookie");
}

TEST_F(TrellisE2e, ClearingOnTheGuiThreadAnswersInItsCompletion) {
  // Same round trip as the test above, but through the command that clears on the GUI thread and
  // answers once the engine has finished.
  standin_.page("/here1", page(R"(<script>(async () => {
    document.cookie = 'trellis_c=1; max-age=3600; path=/';
    const cleared = await inv('clear_data_here');
    location.href = '/here2?cleared=' + encodeURIComponent(JSON.stringify(cleared));
  })();</script>)"));
  standin_.page("/here2", page(R"(<script>
    report({cookie: document.cookie, query: location.search});
  </script>)"));
  auto process = start({"--url", "https://app.pelmo.ir/here1"});
  const json r = next_report(*process);
  EXPECT_EQ(r["cookie"], "");
  EXPECT_EQ(r["query"], "?cleared=%7B%22ok%22%3Anull%7D");
}

TEST_F(TrellisE2e, WaitingForClearingOnTheGuiThreadEndsTheProcess) {
  // A wait there could only spin the loop inside the caller; the framework
  // stops rather than do that.
  asset("index.html", page(R"(<script>inv('clear_data_waiting_here').then(report);</script>)"));
  auto process = start();
  const auto status = process->wait_exit(20s);
  ASSERT_TRUE(status) << process->err();
  // Checked first because WTERMSIG has a meaning only for a process that was ended by a signal.
  ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
  EXPECT_EQ(WTERMSIG(*status), SIGABRT);
  EXPECT_NE(process->err().find("trellis: WebviewWindow::clear_all_browsing_data() waits for the "
                                "engine, which answers on the GUI thread"),
            std::string::npos)
      << process->err();
  // The process has already ended, so no waiting is needed: nothing is left that could still
  // answer the page.
  EXPECT_FALSE(standin_.next_report(0ms));
}

// A window built without an address starts its web engine at once but
// loads nothing and shows nothing; opened later, it loads in the process
// started for it, with its scripts first, and it opens only once.
TEST_F(TrellisE2e, WindowWithoutAddressStartsItsEngineAndOpensLater) {
  standin_.page("/later", page(R"(<script>
    window.__EXAMPLE_ORDER__ = window.__EXAMPLE_ORDER__ || [];
    window.__EXAMPLE_ORDER__.push('page');
    report({order: window.__EXAMPLE_ORDER__, href: location.href});
  </script>)"));
  // The pipe lets the test decide when the window opens, so the state before that can be examined
  // at leisure.
  auto process = start({"--url", "https://app.pelmo.ir/later", "--open-on-stdin", "yes"}, {},
                       ExampleProcess::Stdin::kPipe);
  ASSERT_TRUE(process->wait_stdout("MARK built main\n", kReportTimeout)) << process->err();

  std::vector<pid_t> before;
  // The marker says that the window is built, not that its web process is already visible, so this
  // polls every 50 ms until one shows up or the time is over.
  for (const auto until = std::chrono::steady_clock::now() + kReportTimeout;
       before.empty() && std::chrono::steady_clock::now() < until;) {
    before = web_processes_of(process->pid());
    if (before.empty()) std::this_thread::sleep_for(50ms);
  }
  // More than one would make the later comparison of pids ambiguous.
  ASSERT_EQ(before.size(), 1u) << "the engine did not start before the window had an address";
  // The engine is running, yet neither a request nor a visible window may exist before "open" is
  // written.
  EXPECT_TRUE(standin_.requests("/later").empty());
  EXPECT_EQ(visible_windows_titled("trellis example"), 0u);

  process->write_stdin("open\n");
  const json r = next_report(*process);
  EXPECT_EQ(r["href"], "https://app.pelmo.ir/later");
  EXPECT_EQ(r["order"], json::array({"init:top", "page"}));
  EXPECT_TRUE(process->wait_stdout("MARK opened main\n", kReportTimeout));
  // The program tries to open the window a second time, which must be refused with this text.
  EXPECT_TRUE(
      process->wait_stdout("MARK open again: window main is open already\n", kReportTimeout))
      << process->out();
  // The same pid as before shows that the page loaded in the process started ahead and that no new
  // one replaced it.
  EXPECT_EQ(web_processes_of(process->pid()), before);
  EXPECT_EQ(visible_windows_titled("trellis example"), 1u);
  // One request in all: the refused second opening did not load the page again.
  EXPECT_EQ(standin_.requests("/later").size(), 1u);
}

// A host resolved ahead has the engine start its network process while no
// window exists yet; the first window's page then loads through it.
TEST_F(TrellisE2e, ResolvingAheadStartsTheNetworkProcessBeforeAnyWindow) {
  standin_.page("/ahead", page("<script>report({href: location.href})</script>"));
  // "--build-on-stdin" holds the program in its setup, before any window is built, until the test
  // writes a line.
  auto process = start({"--url", "https://app.pelmo.ir/ahead", "--resolve-ahead", "app.pelmo.ir",
                        "--build-on-stdin", "yes"},
                       {}, ExampleProcess::Stdin::kPipe);
  ASSERT_TRUE(process->wait_stdout("MARK setup waits\n", kReportTimeout)) << process->err();

  std::vector<pid_t> network;
  // The network process starts in its own time, so it is polled for in the same way as the web
  // process in the test above.
  for (const auto until = std::chrono::steady_clock::now() + kReportTimeout;
       network.empty() && std::chrono::steady_clock::now() < until;) {
    network = processes_of(process->pid(), "WebKitNetworkProcess");
    if (network.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(network.size(), 1u) << "no network process while no window exists";
  // With no web process around, the network process cannot have been started by a page.
  EXPECT_TRUE(web_processes_of(process->pid()).empty());

  process->write_stdin("build\n");
  EXPECT_EQ(next_report(*process)["href"], "https://app.pelmo.ir/ahead");
  EXPECT_TRUE(process->wait_stdout("MARK built later\n", kReportTimeout));
  // An unchanged pid shows that the page's load used the process started ahead.
  EXPECT_EQ(processes_of(process->pid(), "WebKitNetworkProcess"), network);
}

TEST_F(TrellisE2e, NavigateAndReadTheUrl) {
  // Reports on failure alone, since a successful navigation replaces this page. An error then
  // arrives as a mismatching report at once and not as a timeout.
  asset("index.html", page(R"(<script>(async () => {
    const r = await inv('navigate_to', {url: 'trellis://localhost/next.html?x=1'});
    if (r.err) report({err: r.err});
  })();</script>)"));
  // Loaded with "?x=1" although the asset is stored as "/next.html", so the lookup must disregard
  // the query.
  asset("next.html", page(R"(<script>(async () => {
    await report({href: location.href, url: await inv('current_url')});
  })();</script>)"));
  auto process = start();
  const json r = next_report(*process);
  EXPECT_EQ(r, (json{{"href", "trellis://localhost/next.html?x=1"},
                     {"url", ok("trellis://localhost/next.html?x=1")}}));
}

TEST_F(TrellisE2e, FocusEventsReachWindowListeners) {
  // Focus changes reach the program through the window manager some time after the call, hence the
  // one second after each step. The printed step markers divide the output into sections that can
  // be searched separately.
  asset("index.html", page(R"(<script>(async () => {
    const wait = (ms) => new Promise(r => setTimeout(r, ms));
    await wait(1000);
    for (const [step, label] of [['step1', 'main'], ['step2', 'second'], ['step3', 'main']]) {
      await inv('mark', {name: step});
      await inv('focus_window', {label: label});
      await wait(1000);
    }
    await inv('mark', {name: 'step4'});
    await report({done: true});
  })();</script>)"));
  asset("blank.html", "<!doctype html><title>blank</title>");
  auto process = start({"--second", "second=app:blank.html"});
  // The content does not matter; this waits until all steps are done, so that the output read next
  // is complete.
  next_report(*process);
  const std::string out = process->out();
  std::vector<std::size_t> steps;
  for (const char* step : {"MARK step1", "MARK step2", "MARK step3", "MARK step4"}) {
    steps.push_back(out.find(step));
    // Checked before the offset is used: searching from npos would find nothing and hide the real
    // cause.
    ASSERT_NE(steps.back(), std::string::npos) << out;
  }
  // Each focus change lands between the step that asked for it and the next.
  EXPECT_LT(out.find("EVENT main focused=true", steps[0]), steps[1]) << out;
  // Giving the second window the focus must take it from the first. If the event is absent, find()
  // returns npos, the largest value, and the comparison fails as it should.
  EXPECT_LT(out.find("EVENT main focused=false", steps[1]), steps[2]) << out;
  EXPECT_LT(out.find("EVENT main focused=true", steps[2]), steps[3]) << out;
}

TEST_F(TrellisE2e, ExitRequestEndsTheProcessWithItsCode) {
  // Nothing is awaited or reported, because the process is expected to end instead of answering.
  asset("index.html", page(R"(<script>T.core.invoke('exit_with', {code: 7});</script>)"));
  auto process = start();
  const auto status = process->wait_exit(20s);
  ASSERT_TRUE(status) << process->err();
  // Separates a regular exit from an end by signal; the exit code below is defined for the former
  // alone.
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 7);
}

TEST_F(TrellisE2e, FailingSetupHookAborts) {
  // Needs no asset, since the setup hook fails before a page could matter. The option's value is
  // the hook's error text and must appear at the end of the message.
  auto process = start({"--setup-fail", "no window today"});
  const auto status = process->wait_exit(20s);
  ASSERT_TRUE(status);
  // A failing setup must end in an abort, not in a regular exit with an error code.
  ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
  EXPECT_EQ(WTERMSIG(*status), SIGABRT);
  EXPECT_NE(process->err().find(
                "Failed to setup app: error encountered during setup hook: no window today\n"),
            std::string::npos)
      << process->err();
}

}  // namespace

// A small application built only on trellis, for the framework's end-to-end
// tests. It registers a handful of commands, builds its windows in the setup
// hook, and prints what happens natively ("MARK", "EVENT", "NATIVE" lines)
// on standard output for the test to read.
//
//   trellis_example [--label L] [--url U] [--second LABEL=U] [--asset /key=FILE]...
//                   [--setup-fail TEXT] [--open-on-stdin yes] [--build-on-stdin yes]
//                   [--resolve-ahead HOST]
//
// U is "app:<path>" for a page of the asset store, or an absolute URL. With
// --open-on-stdin the window L is built without an address ("MARK built L")
// and opened on U once a line arrives on standard input ("MARK opened L"),
// then asked to open once more ("MARK open again: <error>"). With
// --build-on-stdin the setup hook builds no window ("MARK setup waits") and
// the windows are built once a line arrives ("MARK built later").
// --resolve-ahead hands HOST to the builder's resolve_ahead.
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "trellis/app.h"
#include "trellis/asset_encode.h"
#include "trellis/page_api.h"
#include "trellis/tasks.h"

namespace {

using nlohmann::json;

// Turns the flags into a SetupRecord, an asset store and a list of hosts, and gives them to
// trellis::run_app with a setup hook, a command handler and an access table. setup registers state
// and listeners and builds the windows; commands from their pages then reach handler, which
// answers on the spot or moves the Invoke into a task when the work has to wait. The threads that
// wait for standard input go back through trellis::post before they touch a window. Progress lines
// go through say, which flushes each one, since a pipe would otherwise hold them in a buffer.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Cuts off "app:" and takes the rest as it is, so "app:index.html" becomes AppPage{"index.html"}.
// Anything else has to parse as a URL, and a failure comes back as text that names the input.
std::expected<trellis::WebviewUrl, std::string> parse_target(const std::string& text) {
  if (text.starts_with("app:")) return trellis::AppPage{text.substr(4)};
  auto url = weburl::Url::parse(text);
  if (!url) return std::unexpected("bad url " + text + ": " + url.error().what);
  return trellis::ExternalUrl{std::move(*url)};
}

// The example's access table: every command for the windows "main",
// "second" and "battle-*", from the local front end and from
// https://app.pelmo.ir.
trellis::CommandAuthority example_authority() {
  // Being listed here is only permission; handler still needs a branch for the name. "unserved"
  // has none on purpose of the table alone: it is allowed, yet handler returns false for it.
  // path_probe is left out because it gets a narrower rule below.
  static const char* kCommands[] = {
      "echo",
      "fail",
      "args_probe",
      "task_echo",
      "task_lost",
      "mark",
      "worker_window_ops",
      "busy_gui",
      "emit_event",
      "exit_with",
      "clear_data",
      "clear_data_here",
      "clear_data_waiting_here",
      "navigate_to",
      "current_url",
      "focus_window",
      "unserved",
      "state_probe",
      "sandbox_probe",
      "throw_other",
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:app|version",
      "plugin:app|trellis_version",
      "plugin:app|name",
      "plugin:app|bundle_type",
      "plugin:tray|new",
      "plugin:window|inner_size",
      "plugin:window|is_maximized",
      "plugin:window|title",
      "plugin:path|join",
  };
  // value() throws when a pattern does not compile, so a typo in these constants ends the program
  // at start instead of leaving a window without its rule.
  auto glob = [](const char* text) {
    return std::make_shared<const weburl::LabelGlob>(weburl::LabelGlob::compile(text).value());
  };
  auto remote = std::make_shared<const weburl::OriginPattern>(
      weburl::OriginPattern::parse("https://app.pelmo.ir").value());
  trellis::CommandAuthority authority;
  authority.app_manifest_present = true;
  for (const char* command : kCommands) {
    trellis::AclList<trellis::AccessRule> rules(authority.resource());
    // A rule holds one origin, so allowing a command from both places takes two rules: pass 0
    // makes the local one, pass 1 the remote one. The parsed remote pattern is shared by the rules
    // of all commands.
    for (int i = 0; i < 2; ++i) {
      trellis::AccessRule rule;
      if (i == 0) {
        rule.origin = trellis::LocalOrigin{};
      } else {
        rule.origin = trellis::RemoteOriginPattern{"https://app.pelmo.ir", remote};
      }
      rule.window_patterns = {glob("main"), glob("second"), glob("battle-*")};
      rules.push_back(std::move(rule));
    }
    authority.allowed_commands.emplace(command, std::move(rules));
  }
  // Allowed for some paths of the one remote origin only.
  auto some_paths = std::make_shared<const weburl::OriginPattern>(
      weburl::OriginPattern::parse("https://app.pelmo.ir/app/ok*").value());
  trellis::AclList<trellis::AccessRule> rules(authority.resource());
  trellis::AccessRule rule;
  // There is no local rule and no window but "main" here, so path_probe is narrower than the
  // commands above in origin, path and window.
  rule.origin = trellis::RemoteOriginPattern{"https://app.pelmo.ir/app/ok*", some_paths};
  rule.window_patterns = {glob("main")};
  rules.push_back(std::move(rule));
  authority.allowed_commands.emplace("path_probe", std::move(rules));
  return authority;
}

// Ends the process when the file cannot be opened. That is acceptable only because main calls it
// while still reading flags, before a window or thread exists; the status 2 is the one main uses
// for bad arguments.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "example: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Application state that is found by its type. setup registers it twice with different values, and
// state_probe reports which one was kept.
struct Counter {
  int value;
};
// A type that setup does not register, so state_probe can show what a lookup answers when the
// state is absent.
struct NeverRegistered {};

// The choices main reads from the flags, moved into the builder and from there passed to setup.
// With no flags the defaults give one window, "main", on index.html of the asset store.
struct SetupRecord {
  std::string label = "main";
  std::string url = "app:index.html";
  std::vector<std::pair<std::string, std::string>> extra_windows;
  std::optional<std::string> setup_fail;
  bool open_on_stdin = false;
  bool build_on_stdin = false;
};

// Keeps an array that already exists, so a page's other scripts can push to it too and the order
// of all of them can be read back. The last line records whether window.__TRELLIS__ was already an
// object when this script ran.
constexpr const char* kInitScript = R"JS(
window.__EXAMPLE_ORDER__ = window.__EXAMPLE_ORDER__ || [];
window.__EXAMPLE_ORDER__.push(window === window.top ? 'init:top' : 'init:frame');
window.__EXAMPLE_API_AT_INIT__ = typeof window.__TRELLIS__ === 'object';
)JS";

std::expected<void, std::string> build_window(const std::string& label, const std::string& target,
                                              bool open_on_stdin = false) {
  // The address is parsed before the window is made, even when it is only needed later, so a bad
  // one fails with no window built.
  auto url = parse_target(target);
  if (!url) return std::unexpected(url.error());
  trellis::WindowBuilder builder =
      open_on_stdin ? trellis::WindowBuilder(label) : trellis::WindowBuilder(label, *url);
  builder.with_title("trellis example")
      .with_inner_size(800, 600)
      .with_min_inner_size(400, 300)
      .disable_drag_drop_handler()
      .add_init_script(kInitScript);
  auto window = trellis::build_webview_window(std::move(builder));
  if (!window) return std::unexpected(window.error());
  // The listener outlives this call, so it holds its own copy of label.
  trellis::add_window_event_listener(*window, [label](const trellis::WindowEvent& event) {
    if (const auto* focus = std::get_if<trellis::WindowEvent::Focused>(&event.kind)) {
      say("EVENT " + label + " focused=" + (focus->focused ? "true" : "false"));
    } else if (std::holds_alternative<trellis::WindowEvent::Destroyed>(event.kind)) {
      say("EVENT " + label + " destroyed");
    }
  });
  if (open_on_stdin) {
    say("MARK built " + label);
    // Waiting for a line blocks, so it gets a thread of its own. The thread keeps its own window
    // handle and address because build_window returns before the line comes. End of input ends the
    // thread and leaves the window unopened.
    std::thread([window = *window, url = std::move(*url)] {
      std::string line;
      if (!std::getline(std::cin, line)) return;
      // post carries the opening over to the GUI thread; this thread only reads.
      trellis::post([window, url](trellis::GuiToken) {
        if (auto opened = window.open(url); !opened) {
          say("MARK open failed: " + opened.error());
          return;
        }
        say("MARK opened " + window.label());
        auto again = window.open(url);
        say("MARK open again: " + (again ? std::string("opened") : again.error()));
      });
    }).detach();
  }
  return {};
}

// A requested failure returns before any state, listener or window exists. Otherwise state and
// listeners come before the windows, so they are in place when the first page starts to call. The
// first window that cannot be built ends the hook with its error, and the ones after it are not
// tried.
std::expected<void, std::string> setup(trellis::AppHandle&, SetupRecord record) {
  if (record.setup_fail) return std::unexpected(*record.setup_fail);
  // The first value of a type stays.
  trellis::register_app_state(Counter{1});
  trellis::register_app_state(Counter{2});
  trellis::listen("ping", [](const json& payload) { say("NATIVE ping " + payload.dump()); });
  // Code may throw what is no std::exception; it must still stop short of C.
  trellis::listen("throw", [](const json&) { throw 42; });
  if (record.build_on_stdin) {
    say("MARK setup waits");
    // The record moves into the thread and is copied into the posted function, since both run on
    // after setup has returned success without a window. This flag is tested first, so
    // open_on_stdin has no effect when both are given.
    std::thread([record = std::move(record)] {
      std::string line;
      if (!std::getline(std::cin, line)) return;
      trellis::post([record](trellis::GuiToken) {
        if (auto built = build_window(record.label, record.url); !built) {
          say("MARK build failed: " + built.error());
          return;
        }
        say("MARK built later");
      });
    }).detach();
    return {};
  }
  if (auto built = build_window(record.label, record.url, record.open_on_stdin); !built) {
    return built;
  }
  for (const auto& [label, url] : record.extra_windows) {
    if (auto built = build_window(label, url); !built) return built;
  }
  return {};
}

// Turns a failed result into the command's reply. True means invoke has been rejected and the
// caller must return without replying again; false leaves invoke untouched and means the value may
// be dereferenced.
template <class T>
bool fail_on(trellis::Invoke& invoke, const std::expected<T, std::string>& value) {
  if (value) return false;
  invoke.reject(value.error());
  return true;
}

// Runs as a command task, so its sleep does not hold up handler. A failing step does not stop the
// later ones: a success adds "center" to the list, a failure "center: " and the error text, and
// the page gets the whole list in one reply.
void worker_window_ops(trellis::Invoke invoke) {
  auto label = trellis::ipc_string_arg(invoke, "label");
  if (fail_on(invoke, label)) return;
  auto window = trellis::get_webview_window(*label);
  if (!window) {
    invoke.reject("no window " + *label);
    return;
  }
  // Give the page time to block the GUI thread with busy_gui first.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  json done = json::array();
  auto step = [&](const char* name, const std::expected<void, std::string>& result) {
    done.push_back(result ? std::string(name) : std::string(name) + ": " + result.error());
  };
  step("set_size", window->set_size({640, 480}));
  step("center", window->center());
  step("maximize", window->maximize());
  step("unmaximize", window->unmaximize());
  step("set_decorations", window->set_decorations(false));
  step("set_decorations", window->set_decorations(true));
  step("set_fullscreen", window->set_fullscreen(true));
  step("set_fullscreen", window->set_fullscreen(false));
  step("show", window->show());
  step("set_focus", window->set_focus());
  // Read while the window is still open; the close below would leave nothing to ask.
  auto url = window->url();
  // Set through a reference from inside the native call and read for the reply, so it stays false
  // if the function was not run or got a null view.
  bool ran_natively = false;
  step("run_on_native_webview",
       window->run_on_native_webview([&](WebKitWebView* view) { ran_natively = view != nullptr; }));
  // close has to be the last step, because the lines after it ask about a closed window in three
  // ways: looking up its label, asking the old handle whether it is alive, and calling show on
  // that handle.
  step("close", window->close());
  const bool gone_after_close = !trellis::get_webview_window(*label) && !window->is_alive();
  auto after = window->show();
  invoke.resolve(json{{"steps", done},
                      {"url", url ? json(*url) : json(url.error())},
                      {"ran_natively", ran_natively},
                      {"gone_after_close", gone_after_close},
                      {"show_after_close", after ? json("ok") : json(after.error())}});
}

// Compares the name branch by branch. True means the command was taken, even if it was rejected or
// its reply comes later; false means no branch knows it. The GuiToken places this on the GUI
// thread, so whatever a branch does inline holds that thread up. A branch that moves invoke away
// must return without using it or name again.
bool handler(const trellis::GuiToken&, trellis::Invoke& invoke) {
  const std::string& name = invoke.command();
  if (name == "path_probe") {
    invoke.resolve(true);
    return true;
  }
  if (name == "echo") {
    auto value = trellis::read_opt_json_arg(invoke.arg_source(), "value");
    if (fail_on(invoke, value)) return true;
    // A value the page left out is answered with null.
    invoke.resolve(value->value_or(json(nullptr)));
    return true;
  }
  if (name == "throw_other") {
    // An int passes by a catch for std::exception, and no reply is sent from here before the
    // throw.
    throw 42;
  }
  if (name == "fail") {
    invoke.reject("example failure text");
    return true;
  }
  if (name == "state_probe") {
    auto counter = trellis::ipc_state_arg<Counter>(invoke, "counter");
    if (fail_on(invoke, counter)) return true;
    // Not passed to fail_on, because the error is the answer wanted here: its text goes into the
    // reply beside the counter.
    auto missing = trellis::ipc_state_arg<NeverRegistered>(invoke, "missing");
    invoke.resolve(
        json{{"counter", (*counter)->value}, {"missing", missing ? "found" : missing.error()}});
    return true;
  }
  if (name == "sandbox_probe") {
    // What the web context of the calling webview says about its sandbox.
    bool enabled = false;
    // enabled is written through a reference and read right after, so the reply relies on the
    // function having run by the time the call returns; a failed call is rejected first.
    auto ran = invoke.window().run_on_native_webview([&](WebKitWebView* view) {
      enabled = webkit_web_context_get_sandbox_enabled(webkit_web_view_get_context(view));
    });
    if (fail_on(invoke, ran)) return true;
    invoke.resolve(json{{"enabled", enabled}});
    return true;
  }
  if (name == "mark") {
    auto what = trellis::ipc_string_arg(invoke, "name");
    if (fail_on(invoke, what)) return true;
    say("MARK " + *what);
    invoke.resolve(nullptr);
    return true;
  }
  if (name == "args_probe") {
    auto text = trellis::ipc_string_arg(invoke, "text");
    if (fail_on(invoke, text)) return true;
    // The optional readers give an optional inside an expected: the outer one carries a reading
    // error, the inner one is empty when the argument is absent. So {"text":"a","rate":1.5} is
    // answered with rate 1.5 and null for lang and total.
    auto lang = trellis::ipc_opt_string_arg(invoke, "lang");
    if (fail_on(invoke, lang)) return true;
    auto rate = trellis::ipc_opt_number_arg(invoke, "rate");
    if (fail_on(invoke, rate)) return true;
    auto total = trellis::ipc_opt_whole_number_arg(invoke, "total");
    if (fail_on(invoke, total)) return true;
    invoke.resolve(json{{"text", *text},
                        {"lang", *lang ? json(**lang) : json(nullptr)},
                        {"rate", *rate ? json(**rate) : json(nullptr)},
                        {"total", *total ? json(**total) : json(nullptr)}});
    return true;
  }
  if (name == "task_echo") {
    trellis::spawn_command_task(std::move(invoke), [](trellis::Invoke task) {
      auto text = trellis::ipc_string_arg(task, "text");
      if (fail_on(task, text)) return;
      // Taken in the task body before the wait, so on_gui tells where the task itself runs, not
      // the worker that changes the text.
      const bool on_gui = trellis::on_gui_thread();
      auto upper = trellis::spawn_blocking([text = *text] {
                     std::string out = text;
                     // toupper is undefined for negative values, which bytes above 127 become
                     // where char is signed; hence the cast to unsigned char first.
                     for (auto& c : out)
                       c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                     return out;
                   }).await();
      if (!upper) {
        task.reject("worker");
        return;
      }
      task.resolve(json{{"text", *upper}, {"on_gui", on_gui}});
    });
    return true;
  }
  if (name == "task_lost") {
    trellis::spawn_command_task(std::move(invoke), [](trellis::Invoke task) {
      // The return type is spelled out because the body only throws: it would be deduced as void,
      // and resolve(*result) below would have no value to send. The exception leaves the result
      // empty, and the page is told "worker", not "boom".
      auto result =
          trellis::spawn_blocking([]() -> int { throw std::runtime_error("boom"); }).await();
      if (!result) {
        task.reject("worker");
        return;
      }
      task.resolve(*result);
    });
    return true;
  }
  if (name == "worker_window_ops") {
    // The function is passed as the task body and owns the Invoke from here on, so it sends the
    // only reply.
    trellis::spawn_command_task(std::move(invoke), worker_window_ops);
    return true;
  }
  if (name == "busy_gui") {
    auto ms = trellis::ipc_opt_number_arg(invoke, "ms");
    if (fail_on(invoke, ms)) return true;
    // Sleeps inline on purpose, so the GUI thread serves nothing else meanwhile; worker_window_ops
    // waits 300 ms so that this can begin first. The default is 1000 ms, and a fraction is cut
    // off: 250.7 sleeps 250 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(ms->value_or(1000))));
    invoke.resolve(nullptr);
    return true;
  }
  if (name == "emit_event") {
    trellis::spawn_command_task(std::move(invoke), [](trellis::Invoke task) {
      auto event = trellis::ipc_string_arg(task, "event");
      if (fail_on(task, event)) return;
      auto payload = trellis::read_opt_json_arg(task.arg_source(), "payload");
      if (fail_on(task, payload)) return;
      // An event without a payload is sent with null.
      auto sent = trellis::emit(*event, payload->value_or(json(nullptr)));
      if (fail_on(task, sent)) return;
      task.resolve(nullptr);
    });
    return true;
  }
  if (name == "exit_with") {
    auto code = trellis::ipc_whole_number_arg(invoke, "code");
    if (fail_on(invoke, code)) return true;
    // The reply goes first and the exit waits 200 ms on another thread, which gives the GUI thread
    // time to deliver it. Sleeping here instead would hold up that same delivery.
    invoke.resolve(nullptr);
    std::thread([code = static_cast<int>(*code)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      trellis::exit(code);
      // The loop has taken the first request; this one finds it gone and
      // ends the process itself, with the same code.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      trellis::exit(code);
    }).detach();
    return true;
  }
  if (name == "clear_data") {
    // The form without a callback waits for the clearing to finish, so it runs in a task;
    // clear_data_waiting_here makes the same call inline.
    trellis::spawn_command_task(std::move(invoke), [](trellis::Invoke task) {
      auto cleared = task.window().clear_all_browsing_data();
      if (fail_on(task, cleared)) return;
      task.resolve(nullptr);
    });
    return true;
  }
  if (name == "clear_data_here") {
    // Inline: the reply waits in the clearing's completion.
    auto token = trellis::GuiToken::here();
    if (!token) {
      invoke.reject("not on the GUI thread");
      return true;
    }
    // The window is fetched before invoke moves into the callback, because the call needs it while
    // the callback is being made. The callback owns invoke until the clearing completes, and is
    // mutable so that it can reply through it.
    auto window = invoke.window();
    window.clear_all_browsing_data(
        *token, [invoke = std::move(invoke)](std::expected<void, std::string> cleared) mutable {
          if (fail_on(invoke, cleared)) return;
          invoke.resolve(nullptr);
        });
    return true;
  }
  if (name == "clear_data_waiting_here") {
    // The waiting form on the GUI thread, which the framework refuses.
    auto cleared = invoke.window().clear_all_browsing_data();
    if (fail_on(invoke, cleared)) return true;
    invoke.resolve(nullptr);
    return true;
  }
  if (name == "navigate_to") {
    trellis::spawn_command_task(std::move(invoke), [](trellis::Invoke task) {
      auto text = trellis::ipc_string_arg(task, "url");
      if (fail_on(task, text)) return;
      auto label = trellis::ipc_opt_string_arg(task, "label");
      if (fail_on(task, label)) return;
      // Parsed directly and not by parse_target, so "app:" does not stand for the asset store
      // here.
      auto url = weburl::Url::parse(*text);
      if (!url) {
        task.reject("bad address");
        return;
      }
      // Without a label this is the caller's own window and the optional is filled, so the error
      // text below dereferences label only when one was given.
      auto window = *label ? trellis::get_webview_window(**label) : std::optional(task.window());
      if (!window) {
        task.reject("no window " + **label);
        return;
      }
      auto done = window->navigate(*url);
      if (fail_on(task, done)) return;
      task.resolve(nullptr);
    });
    return true;
  }
  if (name == "current_url") {
    trellis::spawn_command_task(std::move(invoke), [](trellis::Invoke task) {
      auto url = task.window().url();
      if (fail_on(task, url)) return;
      task.resolve(*url);
    });
    return true;
  }
  if (name == "focus_window") {
    auto label = trellis::ipc_string_arg(invoke, "label");
    if (fail_on(invoke, label)) return true;
    auto window = trellis::get_webview_window(*label);
    if (!window) {
      invoke.reject("no window " + *label);
      return true;
    }
    // Called inline on the GUI thread, while worker_window_ops makes the same call from a task;
    // between them both ways in are covered.
    auto focused = window->set_focus();
    if (fail_on(invoke, focused)) return true;
    invoke.resolve(nullptr);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  SetupRecord record;
  std::vector<std::string> resolve_ahead;
  auto assets = std::make_unique<trellis::MemoryAssetStore>();
  // Flags are read in pairs, the name at i and its value at i + 1, so each flag needs a value,
  // even the yes/no ones.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--label") {
      record.label = value;
    } else if (flag == "--url") {
      record.url = value;
    } else if (flag == "--second") {
      // Splits at the first '=', so the address may hold more of them: "battle-1=app:b.html?x=1"
      // gives the label "battle-1" and the address "app:b.html?x=1".
      const auto eq = value.find('=');
      record.extra_windows.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (flag == "--asset") {
      const auto eq = value.find('=');
      // The file is read and compressed right away, so a bad asset ends the program with status 2
      // before any window appears.
      if (!assets->add(value.substr(0, eq), read_file(value.substr(eq + 1)))) {
        std::fprintf(stderr, "example: cannot compress %s\n", value.substr(0, eq).c_str());
        return 2;
      }
    } else if (flag == "--setup-fail") {
      record.setup_fail = value;
    } else if (flag == "--open-on-stdin") {
      // Only the exact word "yes" turns this on; another value turns it off again.
      record.open_on_stdin = value == "yes";
    } else if (flag == "--build-on-stdin") {
      record.build_on_stdin = value == "yes";
    } else if (flag == "--resolve-ahead") {
      resolve_ahead.push_back(value);
    } else {
      std::fprintf(stderr, "example: unknown flag %s\n", flag.c_str());
      return 2;
    }
  }

  trellis::Builder builder;
  // record is moved away here, so the flags must all have been read by now.
  builder.invoke_handler(handler).setup(std::move(record), setup);
  for (auto& host : resolve_ahead) builder.resolve_ahead(std::move(host));

  trellis::AppContext context;
  context.config.product_name = "trellis-example";
  context.config.version = "1.2.3";
  context.config.identifier = "org.example.trellis";
  context.config.with_global_page_api = true;
  // The context takes over the store, so assets is null from here on and nothing more can be added
  // through it.
  context.assets = std::move(assets);
  context.command_authority = example_authority();
  context.global_api_scripts.emplace_back(trellis::page_api_script());

  // run_app has only an AppError to return, so coming back at all counts as a failure and gives
  // status 1, apart from the 2 for bad flags.
  const trellis::AppError error = trellis::run_app(std::move(builder), std::move(context));
  std::fprintf(stderr, "example: run_app failed: %s\n", error.what.c_str());
  return 1;
}

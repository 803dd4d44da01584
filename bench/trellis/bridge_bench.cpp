// The command bridge's cost, measured in one page of one run: a trivial
// command through the page API, the key and access check and the dispatcher,
// against a raw script-message round trip through a second handler of the
// same webview that replies at once; then the same with a 1 MiB string
// argument. Whole-process timing under a display (xvfb-run -a):
//
//   trellis_bridge_bench [rounds]
//
// Prints per-call times, the ratio and MiB/s; it never fails.
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>

#include "trellis/app.h"
#include "trellis/asset_encode.h"
#include "trellis/page_api.h"

namespace {

using nlohmann::json;

// Both loops run in the same page, interleaved in blocks so that warm-up and
// drift hit both alike.
constexpr const char* kPage = R"HTML(<!doctype html><script>
const ROUNDS = __ROUNDS__;
const T = window.__TRELLIS__;
const raw = window.webkit.messageHandlers.bench_raw;
const big = 'x'.repeat(1 << 20);
async function time(fn, n) {
  const start = performance.now();
  for (let i = 0; i < n; i++) await fn();
  return (performance.now() - start) / n;
}
(async () => {
  const noop = () => T.core.invoke('noop', {});
  const rawNoop = () => raw.postMessage({c: 'noop', p: '{}'});
  const bigCall = () => T.core.invoke('noop', {value: big});
  const rawBig = () => raw.postMessage({c: 'noop', p: JSON.stringify({value: big})});
  await time(noop, 50); await time(rawNoop, 50);
  let invoke = 0, direct = 0;
  const blocks = 10;
  for (let b = 0; b < blocks; b++) {
    invoke += await time(noop, ROUNDS / blocks);
    direct += await time(rawNoop, ROUNDS / blocks);
  }
  let invokeBig = 0, directBig = 0;
  const bigRounds = Math.max(4, ROUNDS / 50);
  for (let b = 0; b < 2; b++) {
    invokeBig += await time(bigCall, bigRounds / 2);
    directBig += await time(rawBig, bigRounds / 2);
  }
  T.core.invoke('done', {invoke: invoke / blocks, direct: direct / blocks,
                         invokeBig: invokeBig / 2, directBig: directBig / 2,
                         rounds: ROUNDS, bigRounds: bigRounds});
})();
</script>)HTML";

gboolean on_raw(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                gpointer) {
  // The same work a bridge has to do at the least: read the message and
  // answer it.
  JSCValue* payload = jsc_value_object_get_property(value, "p");
  char* text = jsc_value_to_string(payload);
  g_free(text);
  g_object_unref(payload);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "null");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

bool handler(const trellis::GuiToken&, trellis::Invoke& invoke) {
  if (invoke.command() == "noop") {
    invoke.resolve(nullptr);
    return true;
  }
  if (invoke.command() == "done") {
    const json& r = invoke.args();
    const double invoke_us = r["invoke"].get<double>() * 1000,
                 direct_us = r["direct"].get<double>() * 1000;
    const double big_ms = r["invokeBig"].get<double>(), raw_big_ms = r["directBig"].get<double>();
    std::printf(
        "trivial command, %d rounds: bridge %.1f us/call, raw %.1f us/call, ratio %.3f (goal <= "
        "1.3)\n",
        r["rounds"].get<int>(), invoke_us, direct_us, invoke_us / direct_us);
    std::printf(
        "1 MiB string argument, %d rounds: bridge %.2f ms/call (%.1f MiB/s), raw %.2f ms/call "
        "(%.1f MiB/s), ratio %.3f\n",
        r["bigRounds"].get<int>(), big_ms, 1000.0 / big_ms, raw_big_ms, 1000.0 / raw_big_ms,
        big_ms / raw_big_ms);
    std::fflush(stdout);
    invoke.resolve(nullptr);
    trellis::exit(0);
    return true;
  }
  return false;
}

trellis::CommandAuthority bench_authority() {
  trellis::CommandAuthority authority;
  authority.app_manifest_present = true;
  auto glob = [](const char* text) {
    return std::make_shared<const weburl::LabelGlob>(weburl::LabelGlob::compile(text).value());
  };
  // Shaped like the application's table: four rules, three label patterns.
  for (const char* command : {"noop", "done"}) {
    trellis::AclList<trellis::AccessRule> rules(authority.resource());
    for (const char* origin :
         {"", "https://app.pelmo.ir", "https://www.pelmo.ir", "https://*.pelmo.ir"}) {
      trellis::AccessRule rule;
      if (*origin == '\0') {
        rule.origin = trellis::LocalOrigin{};
      } else {
        rule.origin =
            trellis::RemoteOriginPattern{origin, std::make_shared<const weburl::OriginPattern>(
                                                     weburl::OriginPattern::parse(origin).value())};
      }
      rule.window_patterns = {glob("main"), glob("pelmo-battle-*"), glob("private-*")};
      rules.push_back(std::move(rule));
    }
    authority.allowed_commands.emplace(command, std::move(rules));
  }
  return authority;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
  std::string html = kPage;
  html.replace(html.find("__ROUNDS__"), 10, std::to_string(rounds));

  trellis::AppContext context;
  context.config.product_name = "trellis-bench";
  context.config.version = "0.0.0";
  context.config.identifier = "org.example.trellis-bench";
  context.config.with_global_page_api = true;
  auto page = std::make_unique<trellis::MemoryAssetStore>();
  (void)page->add("/index.html", html);
  context.assets = std::move(page);
  context.command_authority = bench_authority();
  context.global_api_scripts.emplace_back(trellis::page_api_script());

  trellis::Builder builder;
  builder.invoke_handler(handler).setup(
      0, [](trellis::AppHandle&, int) -> std::expected<void, std::string> {
        trellis::WindowBuilder window("main", trellis::AppPage{"index.html"});
        window.with_title("bench");
        // The page's raw handler must exist before the page runs, so the window
        // starts hidden on a blank document? No: the page awaits its first
        // message, and registration below happens before the loop runs again.
        auto built = trellis::build_webview_window(std::move(window));
        if (!built) return std::unexpected(built.error());
        return built->run_on_native_webview([](WebKitWebView* view) {
          WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
          g_signal_connect(content, "script-message-with-reply-received::bench_raw",
                           G_CALLBACK(on_raw), nullptr);
          webkit_user_content_manager_register_script_message_handler_with_reply(
              content, "bench_raw", nullptr);
        });
      });
  const auto error = trellis::run_app(std::move(builder), std::move(context));
  std::fprintf(stderr, "trellis_bridge_bench: %s\n", error.what.c_str());
  return 1;
}

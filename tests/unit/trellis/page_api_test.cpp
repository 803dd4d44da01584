// The page API script in JavaScriptCore, against a fake message handler:
// the framing of requests and the envelope rule for replies.
#include "trellis/page_api.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

namespace {

// A window whose message handler records each message and answers with
// whatever the test put into `window.nextReply` (a promise result).
constexpr const char* kFakeWindow = R"JS(
var window = globalThis;
var sent = [];
window.nextReply = undefined;
window.webkit = { messageHandlers: { trellis_ipc: {
  postMessage: function (message) { sent.push(message); return Promise.resolve(window.nextReply); }
} } };
var outcome = [];
function track(promise) {
  var slot = { state: 'pending' };
  outcome.push(slot);
  promise.then(function (v) { slot.state = 'resolved'; slot.value = v; },
               function (e) { slot.state = 'rejected'; slot.value = e; });
  return slot;
}
)JS";

class PageApi : public ::testing::Test {
 protected:
  PageApi() : context_(jsc_context_new()) {
    eval(kFakeWindow);
    std::string script(trellis::page_api_script());
    const auto at = script.find(trellis::kInvokeKeyPlaceholder);
    script.replace(at, trellis::kInvokeKeyPlaceholder.size(), "k3y");
    eval(script);
  }
  ~PageApi() override { g_object_unref(context_); }

  std::string eval(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), -1);
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << jsc_exception_get_message(exception) << " in " << code;
      jsc_context_clear_exception(context_);
    }
    char* json = jsc_value_to_json(value, 0);
    std::string out = json != nullptr ? json : "undefined";
    g_free(json);
    g_object_unref(value);
    return out;
  }

  JSCContext* context_;
};

TEST_F(PageApi, RequestCarriesKeyCommandAndArguments) {
  eval("track(window.__TRELLIS__.core.invoke('tts_speak', {text: 'hi'}))");
  EXPECT_EQ(eval("sent[0]"), R"({"k":"k3y","c":"tts_speak","p":"{\"text\":\"hi\"}"})");
  eval("track(window.__TRELLIS__.core.invoke('x'))");
  EXPECT_EQ(eval("sent[1].p"), R"("{}")");
  eval("track(window.__TRELLIS__.core.invoke('raw', new Uint8Array([0, 255, 65])))");
  EXPECT_EQ(eval("[sent[2].b.length, sent[2].b.charCodeAt(0), sent[2].b.charCodeAt(1), sent[2].b]"),
            R"([3,0,255,"\u0000ÿA"])");
}

TEST_F(PageApi, OnlyTheBridgeEnvelopeSettlesACall) {
  struct Case {
    const char* reply;  // JS expression for the handler's answer
    const char* state;
    const char* value;
  };
  const Case cases[] = {
      {R"('{"t":"trellis","v":{"a":1}}')", "resolved", R"({"a":1})"},
      {R"('{"t":"trellis","v":null}')", "resolved", "null"},
      {R"('{"t":"trellis","e":"Command x not found"}')", "rejected", R"("Command x not found")"},
      // What the engine gives for a dropped request, and other strangers.
      {"undefined", "pending", ""},
      {"null", "pending", ""},
      {"'not json'", "pending", ""},
      {R"('{"v":1}')", "pending", ""},
      {R"({t: 'trellis', v: 1})", "pending", ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    eval(std::string("window.nextReply = ") + cases[i].reply);
    eval("track(window.__TRELLIS__.core.invoke('cmd', {}))");
  }
  // Let every promise job run.
  eval("0");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string slot = "outcome[" + std::to_string(i) + "]";
    EXPECT_EQ(eval(slot + ".state"), std::string("\"") + cases[i].state + "\"") << cases[i].reply;
    if (*cases[i].value != 0) {
      EXPECT_EQ(eval(slot + ".value"), cases[i].value) << cases[i].reply;
    }
  }
}

TEST_F(PageApi, PageCannotReplaceTheApi) {
  eval("window.__TRELLIS__ = 1; try { delete window.__TRELLIS__; } catch (e) {}");
  EXPECT_EQ(eval("typeof window.__TRELLIS__.core.invoke"), R"("function")");
  EXPECT_EQ(eval("typeof window.__TRELLIS__.event.listen"), R"("function")");
}

TEST_F(PageApi, ListenRegistersTheCallbackAndDeliverReachesIt) {
  eval(R"(window.nextReply = '{"t":"trellis","v":17}';
          var got = [];
          track(window.__TRELLIS__.event.listen('ping', function (e) { got.push(e); }));)");
  eval("0");
  EXPECT_EQ(eval("sent[0].c"), R"("plugin:event|listen")");
  EXPECT_EQ(eval("JSON.parse(sent[0].p)"), R"({"event":"ping","handler":1})");
  eval("window.__TRELLIS_DELIVER__([[1, 17]], 'ping', {n: 2})");
  EXPECT_EQ(eval("got"), R"([{"event":"ping","id":17,"payload":{"n":2}}])");
  // The unlisten function forgets the handler here as well.
  eval("window.nextReply = '{\"t\":\"trellis\",\"v\":null}'; outcome[0].value();");
  eval("0");
  EXPECT_EQ(eval("JSON.parse(sent[1].p)"), R"({"event":"ping","eventId":17})");
  eval("window.__TRELLIS_DELIVER__([[1, 17]], 'ping', {n: 3})");
  EXPECT_EQ(eval("got.length"), "1");
}

}  // namespace

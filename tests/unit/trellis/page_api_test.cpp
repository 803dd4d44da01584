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
// A request as the native side reads it: the name and the arguments.
function decode(m) {
  if (typeof m !== 'string') return {c: JSON.parse(m.c), a: m.a, b: m.b};
  var rest = m.slice(3);  // the key
  var end = 1;
  while (rest[end] !== '"') end += rest[end] === '\\' ? 2 : 1;
  return {c: JSON.parse(rest.slice(0, end + 1)), a: JSON.parse(rest.slice(end + 1))};
}
var LONG = 'x'.repeat(32768);
var outcome = [];
function track(promise) {
  var slot = { state: 'pending' };
  outcome.push(slot);
  promise.then(function (v) { slot.state = 'resolved'; slot.value = v; },
               function (e) { slot.state = 'rejected'; slot.value = e; });
  return slot;
}
)JS";

// Each test gets a context of its own, so `sent` and `outcome` start empty and can be indexed from
// 0.
class PageApi : public ::testing::Test {
 protected:
  PageApi() : context_(jsc_context_new()) {
    // The fake handler goes in first, so that it is there when the page script runs.
    eval(kFakeWindow);
    std::string script(trellis::page_api_script());
    const auto at = script.find(trellis::kInvokeKeyPlaceholder);
    // The test key is three characters long, which is what `decode` cuts off. Were the placeholder
    // not found, replace would throw std::out_of_range and the test would fail here.
    script.replace(at, trellis::kInvokeKeyPlaceholder.size(), "k3y");
    eval(script);
  }
  ~PageApi() override { g_object_unref(context_); }

  // Returns the result as JSON text, so a string comes back with its quotes, and a value that has
  // no JSON form as "undefined". An uncaught script exception fails the test but does not end it,
  // and is cleared so that the next call does not report it again.
  std::string eval(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), -1);
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << jsc_exception_get_message(exception) << " in " << code;
      jsc_context_clear_exception(context_);
    }
    // The text belongs to the caller and is freed with g_free; the value is a separate reference
    // and is dropped on its own.
    char* json = jsc_value_to_json(value, 0);
    std::string out = json != nullptr ? json : "undefined";
    g_free(json);
    g_object_unref(value);
    return out;
  }

  JSCContext* context_;
};

TEST_F(PageApi, RequestCarriesKeyCommandAndArguments) {
  // A request is one string: the key, the name as a JSON literal, the
  // arguments as JSON text. A byte body travels in an object.
  struct Case {
    const char* call;
    std::string sent;  // the message, as JSON
  };
  const Case cases[] = {
      {"invoke('tts_speak', {text: 'hi'})", R"("k3y\"tts_speak\"{\"text\":\"hi\"}")"},
      {"invoke('x')", R"("k3y\"x\"{}")"},
      {"invoke('a\\u0000b\\uD800', {})", R"("k3y\"a\\u0000b\\ud800\"{}")"},
      {"invoke('x', [1, 'a'])", R"("k3y\"x\"[1,\"a\"]")"},
      {"invoke('x', {toJSON: function () { return 5; }})", R"("k3y\"x\"5")"},
      {"invoke('x', {a: undefined, f: function () {}, n: NaN})", R"("k3y\"x\"{\"n\":null}")"},
      {"invoke('x', {s: LONG.slice(1)})",
       std::string(R"("k3y\"x\"{\"s\":\")") + std::string(32767, 'x') + R"(\"}")"},
      {"invoke('x', {__proto__: null, toString: 1, __proto__x: 2})",
       R"("k3y\"x\"{\"toString\":1,\"__proto__x\":2}")"},
      {"invoke('x', JSON.parse('{\"__proto__\":1,\"a\":2}'))",
       R"("k3y\"x\"{\"__proto__\":1,\"a\":2}")"},
      {"invoke('raw', new Uint8Array([0, 255, 65]))",
       R"({"k":"k3y","c":"\"raw\"","b":"\u0000ÿA"})"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    eval(std::string("track(window.__TRELLIS__.core.") + cases[i].call + ")");
    // The message is already recorded when the call returns, and each call adds exactly one, so
    // the case number is also the index into `sent`.
    EXPECT_EQ(eval("sent[" + std::to_string(i) + "]"), cases[i].sent) << cases[i].call;
  }
}

TEST_F(PageApi, ArgumentsWithALongStringTravelAsValuesWhenTheyReadTheSame) {
  // `value`: the message is {k, c, a} and `a` holds these members; else the
  // arguments went as JSON text.
  struct Case {
    const char* args;
    const char* value;  // the members of `a` but the long one, as JSON; null: as text
  };
  // The accepted cases are plain objects whose other members are simple values. An undefined
  // member is left out, as in JSON text. Among the refused ones, 2 ** 60 lies beyond 2^53, up to
  // which a double holds every integer exactly, and a lone surrogate counts against a member name
  // as much as against the long string.
  const Case cases[] = {
      {"{data: LONG}", "{}"},
      {"{data: LONG, n: 5, m: -7, f: 0.5, e: 1e21, z: -0, t: true, nil: null, u: undefined, s: "
       "'ü'}",
       R"({"n":5,"m":-7,"f":0.5,"e":1e+21,"z":0,"t":true,"nil":null,"s":"ü"})"},
      {"Object.assign(Object.create(null), {data: LONG})", "{}"},
      // Each of these reads otherwise as a value than as JSON text.
      {"{data: LONG + '\\uD800'}", nullptr},
      {"{data: LONG, n: NaN}", nullptr},
      {"{data: LONG, n: Infinity}", nullptr},
      {"{data: LONG, n: 2 ** 60}", nullptr},
      {"{data: LONG, o: {}}", nullptr},
      {"{data: LONG, list: [1]}", nullptr},
      {"{data: LONG, f: function () {}}", nullptr},
      {"{data: LONG, s: Symbol()}", nullptr},
      {"{data: LONG, 'a\\u0000b': 1}", nullptr},
      {"{data: LONG, '\\uDC00': 1}", nullptr},
      {"{data: LONG, d: new Date(0)}", nullptr},
      {"new (class { constructor() { this.data = LONG; } })()", nullptr},
      {"{data: LONG, toJSON: function () { return 1; }}", nullptr},
      {"[LONG]", nullptr},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    eval(std::string("track(window.__TRELLIS__.core.invoke('up', ") + cases[i].args + "))");
    const std::string m = "sent[" + std::to_string(i) + "]";
    if (cases[i].value == nullptr) {
      EXPECT_EQ(eval("typeof " + m), R"("string")") << cases[i].args;
      continue;
    }
    ASSERT_EQ(eval("typeof " + m), R"("object")") << cases[i].args;
    EXPECT_EQ(eval(m + ".k + ' ' + " + m + ".c"), R"("k3y \"up\"")");
    // The long string is compared inside the engine and left out of the copy below, which keeps
    // the expected JSON short.
    EXPECT_EQ(eval(m + ".a.data === LONG"), "true") << cases[i].args;
    EXPECT_EQ(eval("(function (a) { var o = {}; for (var k in a) if (k !== 'data') o[k] = a[k]; "
                   "return o; })(" +
                   m + ".a)"),
              cases[i].value)
        << cases[i].args;
  }
}

// Each getter returns a BigInt when read a second time, which cannot be sent, so a script that
// checked a member and then read it again would fail the call. The total of 2 is one read per
// getter: the first sees LONG at count 1, the second 'first' at count 2. With the setter on
// Object.prototype, a plain assignment to `text` on a copy would lose the member, yet 'kept' has
// to arrive.
TEST_F(PageApi, EachMemberIsReadOnceAndWhatWasReadIsSent) {
  eval(R"(var reads = 0;
          var long = {get data() { reads++; return reads === 1 ? LONG : 1n; }};
          track(window.__TRELLIS__.core.invoke('up', long));
          var short = {get data() { reads++; return reads === 2 ? 'first' : 1n; }};
          track(window.__TRELLIS__.core.invoke('up', short));
          // A setter of Object.prototype's takes no member.
          Object.defineProperty(Object.prototype, 'text', {set: function () {}, configurable: true});
          track(window.__TRELLIS__.core.invoke('up', {text: 'kept'}));
          delete Object.prototype.text;)");
  EXPECT_EQ(eval("reads"), "2");
  EXPECT_EQ(eval("sent[0].a.data === LONG"), "true");
  EXPECT_EQ(eval("sent[1]"), R"("k3y\"up\"{\"data\":\"first\"}")");
  EXPECT_EQ(eval("sent[2]"), R"("k3y\"up\"{\"text\":\"kept\"}")");
}

// The third argument object combines a BigInt with a long string, so the refusal is also tested
// where arguments might travel as values. In all three cases the caller sees a rejected promise,
// never a synchronous exception, and the handler gets no message.
TEST_F(PageApi, WhatCannotBeSentRejectsTheCallAndThrowsNothing) {
  eval(R"(var cyclic = {}; cyclic.self = cyclic;
          var thrown = [];
          [{n: 1n}, cyclic, {data: LONG, n: 1n}].forEach(function (args) {
            try { track(window.__TRELLIS__.core.invoke('x', args)); } catch (e) { thrown.push(e); }
          });)");
  // A separate evaluation, so that the promise reactions of the one before have run when the slots
  // are read.
  eval("0");
  EXPECT_EQ(eval("thrown.length"), "0");
  EXPECT_EQ(eval("sent.length"), "0");
  for (int i = 0; i < 3; ++i) {
    const std::string slot = "outcome[" + std::to_string(i) + "]";
    EXPECT_EQ(eval(slot + ".state"), R"("rejected")") << i;
    EXPECT_EQ(eval(slot + ".value instanceof TypeError"), "true") << i;
  }
}

// An envelope is a JSON string marked with t: "trellis"; `v` resolves the call and `e` rejects it.
// Any other answer leaves the promise pending instead of rejecting it, even an object with the
// right members that is not a string.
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
    // The fake reads nextReply while the message is being posted, so it has to be set before each
    // call, and changing it for the next case does not affect earlier ones.
    eval(std::string("window.nextReply = ") + cases[i].reply);
    eval("track(window.__TRELLIS__.core.invoke('cmd', {}))");
  }
  // Let every promise job run.
  eval("0");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string slot = "outcome[" + std::to_string(i) + "]";
    EXPECT_EQ(eval(slot + ".state"), std::string("\"") + cases[i].state + "\"") << cases[i].reply;
    // Pending cases have an empty value text, since there is nothing to compare.
    if (*cases[i].value != 0) {
      EXPECT_EQ(eval(slot + ".value"), cases[i].value) << cases[i].reply;
    }
  }
}

TEST_F(PageApi, PageCannotReplaceTheApi) {
  // The assignment stands outside the try: it has to be ignored without an exception, which eval
  // would report as a failure.
  eval("window.__TRELLIS__ = 1; try { delete window.__TRELLIS__; } catch (e) {}");
  EXPECT_EQ(eval("typeof window.__TRELLIS__.core.invoke"), R"("function")");
  EXPECT_EQ(eval("typeof window.__TRELLIS__.event.listen"), R"("function")");
}

// The reply 17 becomes the event id, while handler 1 is the page's own number for the callback.
// Delivery names both as the pair [1, 17], and the callback receives the id along with the
// payload. The resolved value of listen is the unlisten function: calling it sends the event id
// back, and a second delivery of the same pair must then reach no callback, so `got` stays at one
// entry.
TEST_F(PageApi, ListenRegistersTheCallbackAndDeliverReachesIt) {
  eval(R"(window.nextReply = '{"t":"trellis","v":17}';
          var got = [];
          track(window.__TRELLIS__.event.listen('ping', function (e) { got.push(e); }));)");
  eval("0");
  EXPECT_EQ(eval("decode(sent[0]).c"), R"("plugin:event|listen")");
  EXPECT_EQ(eval("decode(sent[0]).a"), R"({"event":"ping","handler":1})");
  eval("window.__TRELLIS_DELIVER__([[1, 17]], 'ping', {n: 2})");
  EXPECT_EQ(eval("got"), R"([{"event":"ping","id":17,"payload":{"n":2}}])");
  // The unlisten function forgets the handler here as well.
  eval("window.nextReply = '{\"t\":\"trellis\",\"v\":null}'; outcome[0].value();");
  eval("0");
  EXPECT_EQ(eval("decode(sent[1]).a"), R"({"event":"ping","eventId":17})");
  eval("window.__TRELLIS_DELIVER__([[1, 17]], 'ping', {n: 3})");
  EXPECT_EQ(eval("got.length"), "1");
}

}  // namespace

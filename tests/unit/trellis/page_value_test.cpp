// The page API script and the bridge's reading of what it sends, in one
// JavaScriptCore context: arguments that travel as values read exactly as
// their JSON text would.
#include "page_value.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

#include "trellis/page_api.h"
#include "trellis/page_json.h"

namespace {

using nlohmann::json;

constexpr const char* kFakeWindow = R"JS(
var window = globalThis;
var sent = [];
window.webkit = { messageHandlers: { trellis_ipc: {
  postMessage: function (message) { sent.push(message); return new Promise(function () {}); }
} } };
var LONG = 'x'.repeat(32768);
var WIDE = '\u4e2d\u00fc\ud83d\ude00'.repeat(16384);
)JS";

// Equal, and of the same JSON kinds all the way down (an unsigned and a
// signed integer, or an integer and a double, are not the same reading).
void expect_same(const json& got, const json& want, const std::string& where) {
  ASSERT_EQ(got.type(), want.type()) << where << ": " << got.dump() << " vs " << want.dump();
  if (got.is_object()) {
    ASSERT_EQ(got.size(), want.size()) << where;
    for (auto it = want.begin(); it != want.end(); ++it) {
      ASSERT_TRUE(got.contains(it.key())) << where << ": no " << it.key();
      expect_same(got[it.key()], it.value(), where + "." + it.key());
    }
  } else if (got.is_array()) {
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t i = 0; i < got.size(); ++i) expect_same(got[i], want[i], where);
  } else {
    EXPECT_EQ(got, want) << where;
  }
}

// One virtual machine for the whole program, never torn down: its teardown
// runs inline library code that this program's own build (with the
// sanitizers) would stand in for.
JSCVirtualMachine* machine() {
  static JSCVirtualMachine* vm = jsc_virtual_machine_new();
  return vm;
}

class PageValue : public ::testing::Test {
 protected:
  PageValue() : context_(jsc_context_new_with_virtual_machine(machine())) {
    unref(eval(kFakeWindow));
    std::string script(trellis::page_api_script());
    script.replace(script.find(trellis::kInvokeKeyPlaceholder),
                   trellis::kInvokeKeyPlaceholder.size(), "k3y");
    unref(eval(script));
  }
  ~PageValue() override { g_object_unref(context_); }

  JSCValue* eval(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), -1);
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << jsc_exception_get_message(exception) << " in " << code;
      jsc_context_clear_exception(context_);
    }
    return value;
  }
  static void unref(JSCValue* value) { g_object_unref(value); }

  std::string text(const std::string& code) {
    JSCValue* value = eval(code);
    char* utf8 = jsc_value_to_string(value);
    std::string out = utf8 != nullptr ? utf8 : "";
    g_free(utf8);
    unref(value);
    return out;
  }

  // How the bridge reads request `i`, and whether it came as values.
  std::optional<json> native_reading(std::size_t i, bool& as_value) {
    JSCValue* message = eval("sent[" + std::to_string(i) + "]");
    std::optional<json> out;
    as_value = !jsc_value_is_string(message);
    if (as_value) {
      JSCValue* args = jsc_value_object_get_property(message, "a");
      out = trellis::page_args_from_value(args);
      unref(args);
    } else {
      GBytes* bytes = jsc_value_to_string_as_bytes(message);
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      std::string_view request(data, size);
      request.remove_prefix(3);  // the key
      if (auto name = trellis::parse_page_json_string(request)) {
        out = trellis::parse_page_json(request.substr(name->literal_size));
      }
      g_bytes_unref(bytes);
    }
    unref(message);
    return out;
  }

  JSCContext* context_;
};

TEST_F(PageValue, ArgumentsSentAsValuesReadAsTheirJsonText) {
  struct Case {
    const char* args;
    bool as_value;  // the route the page API takes for them
  };
  const Case cases[] = {
      {"{data: LONG}", true},
      {"{data: WIDE}", true},
      {"{data: LONG, nul: 'a\\u0000b', wide: '\\u00fc\\u4e2d\\ud83d\\ude00', empty: ''}", true},
      {"{data: LONG, a: 0, b: -0, c: 1, d: -1, e: 9007199254740991, f: -9007199254740991}", true},
      {"{data: LONG, a: 0.1, b: -2.5e-7, c: 1e21, d: -1e21, e: 1.5e300, f: 5e-324}", true},
      {"{data: LONG, t: true, f: false, n: null, u: undefined}", true},
      {"{data: LONG, '\\u00fc\\u4e2d': 1, '': 2, '__proto__x': 3}", true},
      {"Object.assign(Object.create(null), {data: LONG, toString: 'own'})", true},
      {"JSON.parse('{\"__proto__\": 1, \"data\": \"' + LONG + '\"}')", true},
      // These go as text, and read as they always did.
      {"{data: LONG + '\\ud800', n: 2 ** 60, o: {a: [1, {b: null}]}}", false},
      {"{data: LONG, n: NaN, i: -Infinity}", false},
      {"{data: LONG, d: new Date(0), f: function () {}}", false},
      {"{data: LONG, '\\u0000': 1}", false},
      {"[LONG, 1]", false},
      {"{text: 'short', rate: 1.5, total: 42}", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string var = "args" + std::to_string(i);
    unref(eval("var " + var + " = " + cases[i].args + ";"));
    unref(eval("window.__TRELLIS__.core.invoke('up', " + var + ")"));
    auto want = trellis::parse_page_json(text("JSON.stringify(" + var + ")"));
    ASSERT_TRUE(want) << cases[i].args;
    bool as_value = false;
    auto got = native_reading(i, as_value);
    EXPECT_EQ(as_value, cases[i].as_value) << cases[i].args;
    ASSERT_TRUE(got) << cases[i].args;
    expect_same(*got, *want, cases[i].args);
  }
}

TEST_F(PageValue, OnlyAFlatPlainObjectIsReadAsValues) {
  struct Case {
    const char* value;
    const char* reading;  // JSON; empty: none
  };
  const Case cases[] = {
      {"({s: 'x', nested: {a: [1, 2.5]}})", R"({"nested":{"a":[1,2.5]},"s":"x"})"},
      {"({})", "{}"},
      {"[1, 2]", ""},
      {"'text'", ""},
      {"5", ""},
      {"null", ""},
  };
  for (const Case& c : cases) {
    JSCValue* value = eval(c.value);
    auto got = trellis::page_args_from_value(value);
    unref(value);
    if (*c.reading == '\0') {
      EXPECT_FALSE(got) << c.value;
    } else {
      ASSERT_TRUE(got) << c.value;
      EXPECT_EQ(got->dump(), c.reading) << c.value;
    }
  }
}

}  // namespace

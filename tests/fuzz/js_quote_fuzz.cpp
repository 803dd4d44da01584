// The page script's string quoting, read back by JavaScriptCore, the engine
// WebKit runs the script in. Input: the panel address, then optionally a NUL
// and the boot language.
//
// - The quoted text is well-formed UTF-8 and one line: no line feed,
//   carriage return, U+2028 or U+2029 stands in it raw.
// - The window prelude (the page script without the fixed init_script)
//   runs without an exception and sets window.__PL_PANEL_URL, and
//   window.__PL_BOOT_LANG when a language is given, to the input texts,
//   with each ill-formed UTF-8 sequence read as U+FFFD per maximal subpart
//   (ICU's conversion is the reference).
// - The literal also reads back the same in strict code, where legacy octal
//   escapes are errors.

#include <jsc/jsc.h>
#include <unicode/ustring.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "page/page_script.h"

namespace {

using pelmo_fuzz::show;

JSCContext* g_context = nullptr;

// The text as a page sees it after UTF-8 decoding with replacement.
std::string as_page_text(std::string_view text) {
  std::vector<UChar> units(text.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) std::abort();
  std::string out(static_cast<std::size_t>(length) * 3, '\0');
  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, units.data(), length,
              &status);
  if (U_FAILURE(status)) std::abort();
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

struct ValueUnref {
  void operator()(JSCValue* v) const { g_object_unref(v); }
};
using Value = std::unique_ptr<JSCValue, ValueUnref>;

// Runs `source`; the exception's text when it threw.
std::optional<std::string> run(const std::string& source, Value& result) {
  result.reset(jsc_context_evaluate(g_context, source.data(), static_cast<gssize>(source.size())));
  if (JSCException* exception = jsc_context_get_exception(g_context)) {
    std::string message = jsc_exception_get_message(exception);
    jsc_context_clear_exception(g_context);
    return message;
  }
  return std::nullopt;
}

// The string's UTF-8 bytes, NULs included; nothing when it is no string.
std::optional<std::string> string_bytes(JSCValue* value) {
  if (value == nullptr || !jsc_value_is_string(value)) return std::nullopt;
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data == nullptr ? "" : std::string(data, size));
  g_bytes_unref(bytes);
  return out;
}

std::optional<std::string> global_string(const char* name) {
  Value value(jsc_context_get_value(g_context, name));
  return string_bytes(value.get());
}

void check_literal(std::string_view input) {
  const std::string literal = pelmo::quote_js_string(input);
  FUZZ_CHECK(pelmo_fuzz::is_well_formed_utf8(literal), show(literal));
  FUZZ_CHECK(literal.find_first_of("\r\n") == std::string::npos &&
                 literal.find("\u2028") == std::string::npos &&
                 literal.find("\u2029") == std::string::npos,
             "a raw line break in " + show(literal));
  Value result;
  const auto error = run("'use strict';\n" + literal, result);
  FUZZ_CHECK(!error, show(literal) + " throws in strict code: " + error.value_or(""));
  const auto read = string_bytes(result.get());
  FUZZ_CHECK(read == as_page_text(input),
             show(literal) + " reads as " + (read ? show(*read) : "no string"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_context = jsc_context_new();
  Value ignored;
  // The prelude assigns to window, which a bare context does not have.
  if (run("var window = globalThis;", ignored)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = pelmo_fuzz::as_text(data, size);
  const std::size_t nul = text.find('\0');
  const std::string_view panel = text.substr(0, nul);
  const std::optional<std::string_view> lang =
      nul == std::string_view::npos ? std::nullopt : std::optional(text.substr(nul + 1));

  check_literal(panel);
  if (lang) check_literal(*lang);

  const std::string script = pelmo::page_script_text(panel, lang);
  const std::string_view tail = pelmo::init_script();
  FUZZ_CHECK(std::string_view(script).ends_with(tail), show(script.substr(0, 200)));
  const std::string prelude = script.substr(0, script.size() - tail.size());

  Value result;
  FUZZ_CHECK(!run("delete window.__PL_PANEL_URL; delete window.__PL_BOOT_LANG;", result), "");
  const auto error = run(prelude, result);
  FUZZ_CHECK(!error, show(prelude) + " throws: " + error.value_or(""));
  const auto panel_url = global_string("__PL_PANEL_URL");
  FUZZ_CHECK(panel_url == as_page_text(panel), show(prelude) + " sets the panel address to " +
                                                   (panel_url ? show(*panel_url) : "no string"));
  const auto boot_lang = global_string("__PL_BOOT_LANG");
  if (lang) {
    FUZZ_CHECK(boot_lang == as_page_text(*lang), show(prelude) + " sets the boot language to " +
                                                     (boot_lang ? show(*boot_lang) : "no string"));
  } else {
    FUZZ_CHECK(!boot_lang, show(prelude) + " sets a boot language");
  }
  return 0;
}

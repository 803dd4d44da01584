// The page script's text forms and its string quoting.

#include "page/page_script.h"

#include <gtest/gtest.h>

#include <string>

#include "js_page.h"
#include "pelmo/build_settings.h"
#include "weburl/utf8.h"

namespace pelmo {
namespace {

using namespace std::string_literals;

// Holds no character that quoting changes, so the tests below can put it between plain quotes to
// form the expected text.
constexpr std::string_view kStart =
    "https://app.pelmo.ir/app/crypto-wallet?standalone=1&sv=1.0.0.15";

// Pins the exact text, line breaks included. The assignments precede the script, so both globals
// are set by the time it runs.
TEST(PageScript, MainWindowForm) {
  EXPECT_EQ(page_script_text(kStart, "fa"), "window.__PL_PANEL_URL=\"" + std::string(kStart) +
                                                "\";\nwindow.__PL_BOOT_LANG=\"fa\";\n" +
                                                std::string(init_script()));
}

// An empty language differs from an absent one: "" still writes the assignment, while nullopt in
// the next test leaves the line out.
TEST(PageScript, EmptyBootLanguageIsStillAssigned) {
  EXPECT_EQ(page_script_text(kStart, ""), "window.__PL_PANEL_URL=\"" + std::string(kStart) +
                                              "\";\nwindow.__PL_BOOT_LANG=\"\";\n" +
                                              std::string(init_script()));
}

TEST(PageScript, FurtherWindowFormHasOnlyThePanelAddress) {
  EXPECT_EQ(
      page_script_text(kStart, std::nullopt),
      "window.__PL_PANEL_URL=\"" + std::string(kStart) + "\";\n" + std::string(init_script()));
}

TEST(PageScript, InitScriptIsEmbeddedWhole) {
  const std::string_view script = init_script();
  EXPECT_TRUE(script.ends_with("})();")) << "no line break may follow the script";
  // A placeholder left in the text would mean that the domain was not filled in. The check after
  // it pins the line that must carry the build's domain.
  EXPECT_EQ(script.find("@PELMO_WEB_DOMAIN@"), std::string_view::npos);
  EXPECT_NE(script.find("var WEB_DOMAIN = '" + std::string(build::kWebDomain) + "';"),
            std::string_view::npos);
  // The bridge comes first, the guard second.
  EXPECT_LT(script.find("__PELMO_DESKTOP_BRIDGE_INSTALLED__"), script.find("__PL_SCOPE_GUARD__"));
  // A NUL inside the script would cut it short wherever it is passed on as a C string.
  EXPECT_EQ(script.find('\0'), std::string_view::npos);
  EXPECT_TRUE(weburl::is_valid_utf8(script));
}

// The input is a std::string because some rows contain NUL bytes, which need the s suffix to
// survive, and others hold invalid UTF-8. The literal is the expected JavaScript source, outer
// quotes included.
struct QuoteCase {
  std::string name;
  std::string input;
  std::string literal;
};

class Quoting : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quoting, WritesTheLiteral) {
  EXPECT_EQ(quote_js_string(GetParam().input), GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Quoting,
    testing::Values(QuoteCase{"Empty", "", R"("")"}, QuoteCase{"Plain", "fa", R"("fa")"},
                    QuoteCase{"QuoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")"},
                    QuoteCase{"SingleQuoteStays", "it's", R"("it's")"},
                    QuoteCase{"TabCrLf", "a\tb\rc\nd", R"("a\tb\rc\nd")"},
                    QuoteCase{"Nul", "a\0b"s, R"("a\0b")"},
                    // "\01" would be a legacy octal escape.
                    QuoteCase{"NulBeforeDigit",
                              "a\0"
                              "1"s,
                              R"("a\u{0}1")"},
                    QuoteCase{"NulAtEnd", "a\0"s, R"("a\0")"},
                    QuoteCase{"Control", "\x01", R"("\u{1}")"},
                    QuoteCase{"Delete", "\x7f", R"("\u{7f}")"},
                    QuoteCase{"C1Control", "\xC2\x85", R"("\u{85}")"},
                    QuoteCase{"AsciiSpaceStays", "a b", R"("a b")"},
                    QuoteCase{"NoBreakSpace", "a\u00A0b", R"("a\u{a0}b")"},
                    QuoteCase{"IdeographicSpace", "\u3000", R"("\u{3000}")"},
                    QuoteCase{"LineSeparator", "\u2028", R"("\u{2028}")"},
                    QuoteCase{"ParagraphSeparator", "\u2029", R"("\u{2029}")"},
                    QuoteCase{"ZeroWidthNonJoiner", "\u200C", R"("\u{200c}")"},
                    QuoteCase{"ByteOrderMark", "\uFEFF", R"("\u{feff}")"},
                    QuoteCase{"PrivateUse", "\uE000", R"("\u{e000}")"},
                    QuoteCase{"Unassigned", "\U000E0080", R"("\u{e0080}")"},
                    QuoteCase{"Noncharacter", "\uFFFF", R"("\u{ffff}")"},
                    QuoteCase{"CombiningAcute", "e\u0301", R"("e\u{301}")"},
                    QuoteCase{"Kasra", "\u0644\u0650", "\"\u0644\\u{650}\""},
                    QuoteCase{"PersianLetterStays", "\u067E\u0644\u0645\u0648",
                              "\"\u067E\u0644\u0645\u0648\""},
                    QuoteCase{"EmojiStays", "\U0001F600", "\"\U0001F600\""},
                    QuoteCase{"InvalidByte", "a\xffz", "\"a\uFFFDz\""},
                    QuoteCase{"TruncatedSequence", "a\xE2\x82", "\"a\uFFFD\""},
                    QuoteCase{"EncodedSurrogate", "\xED\xA0\x80", "\"\uFFFD\uFFFD\uFFFD\""},
                    QuoteCase{"Overlong", "\xC0\xAF", "\"\uFFFD\uFFFD\""}),
    [](const auto& info) { return info.param.name; });

// Whatever the text, the engine reads back the same code points.
TEST(Quoting, RoundTripsThroughTheEngine) {
  // The third text puts a NUL before 0, 7 and 8 and another at the end. Its digits are written as
  // hex escapes because C++ would read \00 or \07 as a single octal escape.
  const std::string inputs[] = {
      "https://app.pelmo.ir/app/x?a=\"1\"&b=\\2#\u0301",
      "\t\r\n\x01\x1f\x7f \u00A0\u2028\u2029\u200B\u200C\u200D\uFEFF",
      "\0\x30\0\x37\0\x38\0"s,
      "\u06A9\u06CC\u0641\u200C\u067E\u0648\u0644\u0650 \u0631\u0645\u0632",
      "</script><!-- ${x} `y` '\U0010FFFF",
  };
  for (const std::string& input : inputs) {
    test::JsPage page;
    // Builds the JSON that eval should return, from the C++ side's own decoding: the text fa would
    // expect [102,97].
    std::string expected = "[";
    for (std::size_t pos = 0; pos < input.size();) {
      const weburl::Utf8Step step = weburl::decode_utf8_at(input, pos);
      // Inputs must be valid UTF-8, because quoting replaces invalid bytes with U+FFFD and they
      // could not come back unchanged.
      ASSERT_TRUE(step.valid);
      if (pos != 0) expected += ",";
      expected += std::to_string(static_cast<std::uint32_t>(step.code_point));
      pos += step.length;
    }
    expected += "]";
    // Strict mode rejects legacy octal escapes such as \01 instead of quietly accepting them.
    // Array.from splits by code point, so U+10FFFF arrives as the one number 1114111 and not as
    // two surrogates.
    EXPECT_EQ(page.eval("'use strict'; Array.from(" + quote_js_string(input) +
                        ").map(function(c) { return c.codePointAt(0); })"),
              expected);
  }
}

TEST(PageScript, PreludeSetsTheGlobals) {
  test::JsPage page;
  // Runs the prelude together with the init script, so a throw from either fails this test through
  // eval.
  page.eval(page_script_text("https://app.pelmo.ir/app/\"odd\"\u2028", ""));
  EXPECT_EQ(page.eval("[window.__PL_PANEL_URL === 'https://app.pelmo.ir/app/\"odd\"\\u2028',"
                      " window.__PL_BOOT_LANG]"),
            R"([true,""])");
  test::JsPage further;
  further.eval(page_script_text(kStart, std::nullopt));
  // The in operator tells a global that was never assigned from one that holds undefined.
  EXPECT_EQ(further.eval("'__PL_BOOT_LANG' in window"), "false");
}

}  // namespace
}  // namespace pelmo

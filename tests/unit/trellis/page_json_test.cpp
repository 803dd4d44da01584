#include "trellis/page_json.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(PageJson, AgreesWithTheJsonLibraryOnWellFormedText) {
  const char* documents[] = {
      "{}",
      "[]",
      "null",
      "true",
      "false",
      "0",
      "-0",
      "42",
      "-42",
      "18446744073709551615",
      "-9223372036854775808",
      "1.5",
      "-2.5e-3",
      "1E+21",
      "\"\"",
      "\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"",
      "\"\\u00e9\\u4e2d\\ud83d\\ude00\"",
      "\"h\xc3\xa9llo\"",
      " { \"a\" : [ 1 , { \"b\" : null } ] , \"c\" : \"d\" } ",
      "{\"text\":\"hi\",\"rate\":1.25,\"total\":3}",
      "[[[[[]]]]]",
      "{\"dup\":1,\"dup\":2}",
      "123456789012345678901234567890",
  };
  for (const char* text : documents) {
    auto ours = trellis::parse_page_json(text);
    ASSERT_TRUE(ours) << text;
    EXPECT_EQ(*ours, json::parse(text)) << text;
    EXPECT_EQ(ours->type(), json::parse(text).type()) << text;
  }
}

TEST(PageJson, RefusesWhatIsNotOneJsonValue) {
  const char* documents[] = {
      "",
      " ",
      "{",
      "}",
      "[1,]",
      "{\"a\":}",
      "{\"a\" 1}",
      "{a:1}",
      "01",
      "1.",
      ".5",
      "-",
      "1e",
      "tru",
      "nul",
      "\"open",
      "\"bad \\x escape\"",
      "\"raw\ncontrol\"",
      "1 2",
      "{} x",
      "'single'",
      "NaN",
      "1e400",
  };
  for (const char* text : documents) EXPECT_FALSE(trellis::parse_page_json(text)) << text;
}

TEST(PageJson, LoneSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(*trellis::parse_page_json("\"a\\ud800b\""), json("a\xef\xbf\xbd"
                                                             "b"));
  EXPECT_EQ(*trellis::parse_page_json("\"\\udc00\""), json("\xef\xbf\xbd"));
  EXPECT_EQ(*trellis::parse_page_json("\"\\ud800\\u0041\""), json("\xef\xbf\xbd"
                                                                  "A"));
}

// Command names come as the string literal JSON.stringify writes of them,
// followed by the arguments.
TEST(PageJson, AStringLiteralAtTheStartIsReadWithItsLengthAndLoneSurrogates) {
  struct Case {
    std::string text;
    std::string name;  // in UTF-8
    std::size_t size;  // of the literal
    bool lone_surrogate;
  };
  const Case cases[] = {
      {R"("tts_speak"{"text":"hi"})", "tts_speak", 11, false},
      {R"("plugin:app|version"{})", "plugin:app|version", 20, false},
      {R"("a\"b\\c"[1])", "a\"b\\c", 9, false},
      {R"("x\u0000y"{})", std::string("x\0y", 3), 10, false},
      {R"("\u00fc\ud83d\ude00"{})", "\xc3\xbc\xf0\x9f\x98\x80", 20, false},
      {"\"\xc3\xbc\"{}", "\xc3\xbc", 4, false},
      {R"("a\ud800"{})", "a\xef\xbf\xbd", 9, true},
      {R"("\udc00zzz"{})", "\xef\xbf\xbdzzz", 11, true},
      {R"("\ud800\u0041"5)",
       "\xef\xbf\xbd"
       "A",
       14, true},
      {R"("")", "", 2, false},
  };
  for (const Case& c : cases) {
    auto parsed = trellis::parse_page_json_string(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->text, c.name) << c.text;
    EXPECT_EQ(parsed->literal_size, c.size) << c.text;
    EXPECT_EQ(parsed->lone_surrogate, c.lone_surrogate) << c.text;
  }
  for (const char* text :
       {"", "x\"a\"", " \"a\"", "\"open", "\"bad \\x\"", "\"raw\ncontrol\"", "{}"}) {
    EXPECT_FALSE(trellis::parse_page_json_string(text)) << text;
  }
}

TEST(PageJson, LongStringsAndDepthLimit) {
  const std::string big(1 << 20, 'x');
  auto parsed = trellis::parse_page_json("{\"value\":\"" + big + "\"}");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["value"].get<std::string>(), big);

  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(trellis::parse_page_json(nested(trellis::kMaxJsonDepth)));
  EXPECT_FALSE(trellis::parse_page_json(nested(trellis::kMaxJsonDepth + 1)));
  EXPECT_FALSE(trellis::parse_page_json(std::string(100000, '[')));
}

}  // namespace

/*
 * Checks the shared sign-in record from its field rules through to its JSON text and back. The two
 * rule tables fix which user ids and tokens are valid, and the builder tests show that both rules
 * guard a new record, which is stamped with the current time. Serialised text must have one fixed
 * compact form, while parsing accepts several forms but must refuse anything ambiguous, out of
 * range or followed by stray bytes. The tests share only constant strings and touch no files, so
 * they can run in any order.
 */
#include "shared_signin/record.h"

#include <gtest/gtest.h>

#include <string>

namespace signin {
namespace {

// Sixteen bytes is the shortest length the token rule accepts, so this constant also sits on the
// lower limit.
const std::string kToken16 = "abcdefghijklmnop";
// This is the exact form the serialiser writes: no blanks, keys in the order v, user_id,
// refresh_token, updated_at. The parsing table wraps, extends and cuts it, so any change here
// reaches many rows.
const std::string kRecordText =
    R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":1700000000000})";

// The values are std::string because the length rows build theirs by repeating a character.
struct RuleCase {
  std::string name;
  std::string value;
  bool valid;
};

// An id has 1 to 64 bytes, each an ASCII letter, a digit, an underscore or a hyphen. The rows at
// 64 and 65 bytes stand on either side of the upper limit.
TEST(UserIdRule, Table) {
  const RuleCase cases[] = {
      {"64 bytes", std::string(64, 'a'), true},
      {"65 bytes", std::string(65, 'a'), false},
      {"empty", "", false},
      {"dot", "user.name", false},
      {"blank", "user name", false},
      {"non-ASCII letter", "us\xC3\xA9r", false},
      {"all allowed kinds", "Ab9_-z", true},
      {"one byte", "x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_user_id(c.value), c.valid) << c.name;
}

// A token has 16 to 4096 bytes. The rows with a forbidden character are all at least 16 bytes
// long, so they fail for that character and not for their length; the percent row, for one, is 15
// letters plus the sign.
TEST(RefreshTokenRule, Table) {
  const RuleCase cases[] = {
      {"15 bytes", std::string(15, 'a'), false},
      {"16 bytes", std::string(16, 'a'), true},
      {"4096 bytes", std::string(4096, 'a'), true},
      {"4097 bytes", std::string(4097, 'a'), false},
      {"percent", "abcdefghijklmno%", false},
      {"blank", "abcdefgh ijklmnop", false},
      {"quote", "abcdefgh\"ijklmnop", false},
      {"punctuation only", "+-./=_~+-./=_~+-", true},
      {"high byte", "abcdefghijklmno\xC3\xA9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_refresh_token(c.value), c.valid) << c.name;
}

TEST(NewSharedRecord, KeepsValidInputAndStampsIt) {
  const std::int64_t before = now_ms();
  const auto record = new_shared_record("u1", kToken16);
  const std::int64_t after = now_ms();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->v(), 1);
  EXPECT_EQ(record->user_id(), "u1");
  EXPECT_EQ(record->refresh_token(), kToken16);
  EXPECT_GE(record->updated_at(), before);
  EXPECT_LE(record->updated_at(), after);
}

// Each call breaks one rule and keeps the other, so a builder that checked just one of them would
// fail here.
TEST(NewSharedRecord, RejectsEitherRule) {
  EXPECT_FALSE(new_shared_record("", kToken16));
  EXPECT_FALSE(new_shared_record("u1", "short"));
}

TEST(SharedRecordJson, CompactInFixedOrderAndReadsBack) {
  // The token mixes all the punctuation the rule allows, so the slash shows whether the writer
  // escapes it needlessly.
  const auto record = new_shared_record("Ab9_-z", "a/b+c=d~e.f_g-hij");
  ASSERT_TRUE(record);
  const std::string json = shared_record_json(*record);
  // The comparison stops before the time stamp, the one part of the text that differs from run to
  // run.
  EXPECT_TRUE(json.starts_with(
      R"({"v":1,"user_id":"Ab9_-z","refresh_token":"a/b+c=d~e.f_g-hij","updated_at":)"))
      << json;
  EXPECT_EQ(json.find(' '), std::string::npos);
  EXPECT_EQ(json.find("\\/"), std::string::npos);
  // Both sides are optionals, so a text that fails to parse is unequal to the record and fails the
  // test too.
  EXPECT_EQ(parse_shared_record(json), record);
}

TEST(SharedRecordJson, NegativeStamp) {
  // A new record takes its stamp from the clock, so parsing is the way to obtain a negative one
  // for the writer.
  const auto record = parse_shared_record(
      R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":-5})");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->updated_at(), -5);
  EXPECT_TRUE(shared_record_json(*record).ends_with(R"("updated_at":-5})"));
}

struct ParseCase {
  std::string name;
  std::string text;
  bool loads;
};

// The four known keys must each appear exactly once with the right type, in any order, while
// unknown keys may repeat and hold any JSON value. The version must be the integer 1: 1.0, "1" and
// 256 are all refused. An array is accepted as well, if it holds exactly the four values in the
// fixed order.
TEST(ParseSharedRecord, StrictReading) {
  // Rows joined from these valid pieces differ from a good record in a single point, so a failing
  // row names its cause.
  const std::string id = R"("user_id":"u1")";
  const std::string token = R"("refresh_token":"abcdefghijklmnop")";
  const std::string stamp = R"("updated_at":1)";
  const ParseCase cases[] = {
      {"canonical", kRecordText, true},
      {"other key order",
       R"({"updated_at":1,"refresh_token":"abcdefghijklmnop","user_id":"u1","v":1})", true},
      {"unknown key holding an array of objects",
       "{\"extra\":[{\"a\":{\"v\":2}},{\"b\":[1,2]}]," + id + "," + token + "," + stamp +
           ",\"v\":1}",
       true},
      {"unknown key twice", "{\"x\":1,\"x\":\"y\",\"v\":1," + id + "," + token + "," + stamp + "}",
       true},
      {"unknown key with null and float",
       "{\"x\":null,\"y\":1.5,\"v\":1," + id + "," + token + "," + stamp + "}", true},
      {"missing updated_at", "{\"v\":1," + id + "," + token + "}", false},
      {"missing v", "{" + id + "," + token + "," + stamp + "}", false},
      {"v 2", "{\"v\":2," + id + "," + token + "," + stamp + "}", false},
      {"v 0 is read but is not version 1", "{\"v\":0," + id + "," + token + "," + stamp + "}",
       false},
      {"v as string", "{\"v\":\"1\"," + id + "," + token + "," + stamp + "}", false},
      {"v as float", "{\"v\":1.0," + id + "," + token + "," + stamp + "}", false},
      {"v 256", "{\"v\":256," + id + "," + token + "," + stamp + "}", false},
      {"v negative", "{\"v\":-1," + id + "," + token + "," + stamp + "}", false},
      {"v twice", "{\"v\":1,\"v\":1," + id + "," + token + "," + stamp + "}", false},
      {"user_id twice", "{\"v\":1," + id + "," + id + "," + token + "," + stamp + "}", false},
      {"user_id a number", R"({"v":1,"user_id":5,)" + token + "," + stamp + "}", false},
      {"user_id an object", R"({"v":1,"user_id":{"a":"b"},)" + token + "," + stamp + "}", false},
      {"escaped user_id decoded before the rule",
       R"({"v":1,"user_id":"\u0075\u0031",)" + token + "," + stamp + "}", true},
      {"escaped key decoded", R"({"\u0076":1,)" + id + "," + token + "," + stamp + "}", true},
      {"escaped slash in token",
       R"({"v":1,"user_id":"u1","refresh_token":"abcdefgh\/ijklmnop",)" + stamp + "}", true},
      {"user_id breaks the rule", R"({"v":1,"user_id":"a.b",)" + token + "," + stamp + "}", false},
      {"token too short", "{\"v\":1," + id + R"(,"refresh_token":"abc",)" + stamp + "}", false},
      {"updated_at negative", "{\"v\":1," + id + "," + token + ",\"updated_at\":-42}", true},
      {"updated_at at the signed maximum",
       "{\"v\":1," + id + "," + token + ",\"updated_at\":9223372036854775807}", true},
      {"updated_at at the signed minimum",
       "{\"v\":1," + id + "," + token + ",\"updated_at\":-9223372036854775808}", true},
      {"updated_at above the range",
       "{\"v\":1," + id + "," + token + ",\"updated_at\":9223372036854775808}", false},
      {"updated_at a float", "{\"v\":1," + id + "," + token + ",\"updated_at\":1.5}", false},
      {"updated_at a string", "{\"v\":1," + id + "," + token + ",\"updated_at\":\"1\"}", false},
      {"white space around", " \t\r\n" + kRecordText + "\n", true},
      {"followed by a newline", kRecordText + "\n", true},
      {"followed by a second object", kRecordText + "{}", false},
      {"followed by a form feed", kRecordText + "\f", false},
      // The reader must not take a NUL for the end of the text.
      {"followed by NUL and bytes", kRecordText + std::string("\0garbage{[", 10), false},
      {"followed by a lone NUL", kRecordText + std::string(1, '\0'), false},
      {"followed by a newline and NUL", kRecordText + std::string("\n\0", 2), false},
      {"NUL before the value", std::string(1, '\0') + kRecordText, false},
      {"array form", R"([1,"u1","abcdefghijklmnop",7])", true},
      {"array form too short", R"([1,"u1","abcdefghijklmnop"])", false},
      {"array form too long", R"([1,"u1","abcdefghijklmnop",7,8])", false},
      {"array form wrong order", R"(["u1",1,"abcdefghijklmnop",7])", false},
      {"array form nested value", R"([1,"u1","abcdefghijklmnop",[7]])", false},
      {"bare array of the object", "[" + kRecordText + "]", false},
      {"empty text", "", false},
      {"plain words", "not a record", false},
      {"a bare number", "1", false},
      {"null", "null", false},
      {"truncated", kRecordText.substr(0, kRecordText.size() - 1), false},
      {"comment", "/* c */" + kRecordText, false},
  };
  for (const auto& c : cases) {
    // Only acceptance is compared here, so a parser that mixed up fields could still pass; the
    // next test looks at the values.
    EXPECT_EQ(parse_shared_record(c.text).has_value(), c.loads) << c.name << ": " << c.text;
  }
}

TEST(ParseSharedRecord, ReadsTheValues) {
  // The array form has no keys, so this also pins which position feeds which field.
  const auto record = parse_shared_record(R"([1,"u1","abcdefghijklmnop",-7])");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->user_id(), "u1");
  EXPECT_EQ(record->refresh_token(), "abcdefghijklmnop");
  EXPECT_EQ(record->updated_at(), -7);
}

// The bounds are absolute, so the test also depends on the machine's clock being set to a
// plausible date.
TEST(NowMs, IsWallClockMilliseconds) {
  // 2020-01-01 and 2100-01-01: a value in seconds or microseconds falls outside.
  EXPECT_GT(now_ms(), 1577836800000);
  EXPECT_LT(now_ms(), 4102444800000);
}

}  // namespace
}  // namespace signin

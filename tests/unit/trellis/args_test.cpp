// The argument readers and their error texts.
#include "trellis/args.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using trellis::ArgSource;

// Has the command name "cmd" built in, so every source whose errors are compared with it must use
// that name.
std::string prefix(const char* key) {
  return std::string("invalid args `") + key + "` for command `cmd`: ";
}

// A missing key is an error for the required readers and an empty optional for the optional ones.
// A bytes payload has no keys to look up, so there even an optional reader reports an error
// instead of treating the argument as absent.
TEST(Args, MissingAndBytesPayload) {
  const json empty = json::object();
  const ArgSource source{"cmd", &empty, false};
  EXPECT_EQ(trellis::read_string_arg(source, "text").error(),
            prefix("text") + "command cmd missing required key text");
  EXPECT_EQ(trellis::read_whole_number_arg(source, "n").error(),
            prefix("n") + "command cmd missing required key n");
  EXPECT_EQ(trellis::read_opt_string_arg(source, "lang").value(), std::nullopt);
  EXPECT_EQ(trellis::read_opt_number_arg(source, "rate").value(), std::nullopt);

  const ArgSource bytes{"cmd", nullptr, true};
  const std::string bytes_reason =
      "command cmd expected a value for key text but the IPC call used a bytes payload";
  EXPECT_EQ(trellis::read_string_arg(bytes, "text").error(), prefix("text") + bytes_reason);
  EXPECT_EQ(trellis::read_opt_string_arg(bytes, "text").error(), prefix("text") + bytes_reason);
}

struct TypeCase {
  json value;
  const char* reader;  // "string", "opt_string", "opt_number", "whole"
  std::string error;   // empty: accepted
};

// Null counts as absent for an optional reader but is a type error for a required one. For whole
// numbers, -1 has the right type and a wrong value, while 2.5 already has the wrong type, so their
// texts differ. 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value, and must be
// accepted.
TEST(Args, TypesAreNotConverted) {
  const TypeCase cases[] = {
      {"1.5", "opt_number", "invalid type: string \"1.5\", expected a number"},
      {1.5, "opt_number", ""},
      {json(nullptr), "opt_number", ""},
      {7, "opt_string", "invalid type: integer `7`, expected a string"},
      {true, "string", "invalid type: boolean `true`, expected a string"},
      {json(nullptr), "string", "invalid type: null, expected a string"},
      {json::array(), "string", "invalid type: sequence, expected a string"},
      {json::object(), "opt_string", "invalid type: map, expected a string"},
      {-1, "whole", "invalid value: integer `-1`, expected a whole number"},
      {2.5, "whole", "invalid type: floating point `2.5`, expected a whole number"},
      {"3", "whole", "invalid type: string \"3\", expected a whole number"},
      {json(18446744073709551615ull), "whole", ""},
      {"quote\"d", "opt_number", "invalid type: string \"quote\\\"d\", expected a number"},
  };
  for (const auto& c : cases) {
    // The nested braces make an object with the single member "k", not an array of two.
    const json args = {{"k", c.value}};
    const ArgSource source{"cmd", &args, false};
    std::string error;
    const std::string reader = c.reader;
    if (reader == "string") {
      auto r = trellis::read_string_arg(source, "k");
      if (!r) error = r.error();
    } else if (reader == "opt_string") {
      auto r = trellis::read_opt_string_arg(source, "k");
      if (!r) error = r.error();
    } else if (reader == "opt_number") {
      auto r = trellis::read_opt_number_arg(source, "k");
      if (!r) error = r.error();
    } else {
      // Any reader name other than the three above ends up here.
      auto r = trellis::read_whole_number_arg(source, "k");
      if (!r) error = r.error();
    }
    // An accepted value leaves the error empty, so it is compared with an empty string; the prefix
    // is put only before a real reason.
    EXPECT_EQ(error, c.error.empty() ? "" : prefix("k") + c.error)
        << c.value.dump() << " " << reader;
  }
}

// The rate is stored as the integer 2 and read as 2.0: an integer is accepted where a number is
// wanted, although strings are not converted.
TEST(Args, ValuesComeThrough) {
  const json args = {{"text", "héllo"}, {"rate", 2}, {"total", 42}};
  const ArgSource source{"cmd", &args, false};
  EXPECT_EQ(trellis::read_string_arg(source, "text").value(), "héllo");
  EXPECT_EQ(trellis::read_opt_number_arg(source, "rate").value(), 2.0);
  EXPECT_EQ(trellis::read_opt_whole_number_arg(source, "total").value(), 42u);
}

TEST(Args, AStringReadAsAViewIsTheArgumentItselfWithTheSameErrors) {
  const json args = {{"data", std::string(1 << 20, 'Q')}, {"n", 5}};
  const ArgSource source{"cmd", &args, false};
  auto view = trellis::read_arg<std::string_view>(source, "data");
  ASSERT_TRUE(view);
  // Equal data pointers prove that the megabyte was not copied. The view therefore depends on the
  // JSON value, which must outlive it.
  EXPECT_EQ(view->data(), args["data"].get_ref<const std::string&>().data());
  EXPECT_EQ(view->size(), std::size_t{1} << 20);
  // Every refusal reads as the copying reader's.
  const ArgSource bytes{"cmd", nullptr, true};
  // The three refusals are a wrong type, a missing key and a bytes payload. The first pair is
  // written out because the loop takes its element type from it.
  for (const auto& [where, key] :
       {std::pair{&source, "n"}, {&source, "missing"}, {&bytes, "data"}}) {
    EXPECT_EQ(trellis::read_arg<std::string_view>(*where, key).error(),
              trellis::read_string_arg(*where, key).error())
        << key;
  }
}

// An argument value that is not an object gives the missing-key error, the same as an empty
// object, and no complaint about its type.
TEST(Args, NonObjectArgumentsHaveNoMembers) {
  const json args = json::array({1, 2});
  const ArgSource source{"cmd", &args, false};
  EXPECT_EQ(trellis::read_string_arg(source, "text").error(),
            prefix("text") + "command cmd missing required key text");
}

}  // namespace

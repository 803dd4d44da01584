// The shared sign-in record. Input: a stored secret's text.
//
// - The reader accepts a text exactly when an independent reading through
//   nlohmann's DOM says it is a record: one JSON value with only JSON white
//   space around it (a NUL byte is no white space, nlohmann takes it for the
//   end of the input), either an object holding each of the four keys once
//   or an array of the four values; `v` the integer 1, `user_id` and
//   `refresh_token` strings that keep their byte rules, `updated_at` an
//   integer of the signed 64-bit range. The record read holds those values.
// - Every record written reads back as itself, and the text is compact.
// - The text cut at its first line feed into a user id and a token makes a
//   new record exactly when both byte rules hold, and that record writes
//   and reads back as itself too.

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.h"
#include "shared_signin/record.h"

namespace {

using nlohmann::json;
using pelmo_fuzz::show;

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool user_id_rule(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    if (!is_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool token_rule(std::string_view token) {
  if (token.size() < 16 || token.size() > 4096) return false;
  for (const char c : token) {
    if (!is_alnum(c) && std::string_view("+-./=_~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

struct Expected {
  std::string user_id, refresh_token;
  std::int64_t updated_at = 0;
};

std::optional<std::int64_t> as_int64(const json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<Expected> reference_record(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // A key of the top-level object given twice, which the DOM would fold.
  bool repeated = false;
  json seen_keys = json::object();
  const json::parser_callback_t watch_keys = [&](int depth, json::parse_event_t event,
                                                 json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) {
      const std::string& key = parsed.get_ref<const std::string&>();
      if (key == "v" || key == "user_id" || key == "refresh_token" || key == "updated_at") {
        if (seen_keys.contains(key)) repeated = true;
        seen_keys[key] = true;
      }
    }
    return true;
  };
  const json doc = json::parse(text, watch_keys, /*allow_exceptions=*/false);
  if (doc.is_discarded() || repeated) return std::nullopt;

  const json *v = nullptr, *user_id = nullptr, *token = nullptr, *updated_at = nullptr;
  if (doc.is_object()) {
    if (!doc.contains("v") || !doc.contains("user_id") || !doc.contains("refresh_token") ||
        !doc.contains("updated_at")) {
      return std::nullopt;
    }
    v = &doc["v"];
    user_id = &doc["user_id"];
    token = &doc["refresh_token"];
    updated_at = &doc["updated_at"];
  } else if (doc.is_array() && doc.size() == 4) {
    v = &doc[0];
    user_id = &doc[1];
    token = &doc[2];
    updated_at = &doc[3];
  } else {
    return std::nullopt;
  }
  if (!v->is_number_integer() || as_int64(*v) != 1) return std::nullopt;
  if (!user_id->is_string() || !token->is_string()) return std::nullopt;
  const auto stamp = as_int64(*updated_at);
  if (!stamp) return std::nullopt;
  Expected out{user_id->get<std::string>(), token->get<std::string>(), *stamp};
  if (!user_id_rule(out.user_id) || !token_rule(out.refresh_token)) return std::nullopt;
  return out;
}

void check_round_trip(const signin::SharedRecord& record) {
  const std::string written = signin::shared_record_json(record);
  FUZZ_CHECK(written.find_first_of(" \t\r\n") == std::string::npos, show(written));
  FUZZ_CHECK(written.starts_with(R"({"v":1,"user_id":")"), show(written));
  const auto again = signin::parse_shared_record(written);
  FUZZ_CHECK(again && *again == record, show(written) + " does not read back as itself");
  const json doc = json::parse(written);
  FUZZ_CHECK(doc["user_id"] == record.user_id() && doc["refresh_token"] == record.refresh_token() &&
                 doc["updated_at"] == record.updated_at(),
             show(written));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = pelmo_fuzz::as_text(data, size);

  const auto record = signin::parse_shared_record(text);
  const auto expected = reference_record(text);
  FUZZ_CHECK(
      record.has_value() == expected.has_value(),
      show(text) + (record ? " is accepted" : " is refused") + "; the reference says otherwise");
  if (record) {
    FUZZ_CHECK(record->v() == 1, show(text));
    FUZZ_CHECK(record->user_id() == expected->user_id &&
                   record->refresh_token() == expected->refresh_token &&
                   record->updated_at() == expected->updated_at,
               show(text) + " reads as " + signin::shared_record_json(*record));
    check_round_trip(*record);
  }

  const std::size_t newline = text.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view user_id = text.substr(0, newline);
  const std::string_view token = text.substr(newline + 1);
  const auto made = signin::new_shared_record(user_id, token);
  FUZZ_CHECK(made.has_value() == (user_id_rule(user_id) && token_rule(token)),
             show(user_id) + " and " + show(token) + (made ? " make" : " make no") + " record");
  if (made) {
    FUZZ_CHECK(made->user_id() == user_id && made->refresh_token() == token, show(text));
    check_round_trip(*made);
  }
  return 0;
}

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace signin {

// The shared sign-in record. A value exists only with version 1 and both
// byte rules holding: `new_shared_record` and `parse_shared_record` are the
// only ways to make one.
class SharedRecord {
 public:
  std::uint8_t v() const { return v_; }
  const std::string& user_id() const { return user_id_; }
  const std::string& refresh_token() const { return refresh_token_; }
  std::int64_t updated_at() const { return updated_at_; }

  friend bool operator==(const SharedRecord&, const SharedRecord&) = default;

 private:
  SharedRecord(std::string user_id, std::string refresh_token, std::int64_t updated_at)
      : user_id_(std::move(user_id)),
        refresh_token_(std::move(refresh_token)),
        updated_at_(updated_at) {}

  friend std::optional<SharedRecord> new_shared_record(std::string_view, std::string_view);
  friend std::optional<SharedRecord> parse_shared_record(std::string_view);

  std::uint8_t v_ = 1;
  std::string user_id_;
  std::string refresh_token_;
  std::int64_t updated_at_ = 0;
};

// 1 to 64 bytes of A-Z, a-z, 0-9, "_" and "-".
bool is_valid_user_id(std::string_view user_id);
// One byte of the refresh-token alphabet: letters, digits and + - . / = _ ~.
bool is_token_charset(unsigned char byte);
// 16 to 4096 bytes of the token alphabet.
bool is_valid_refresh_token(std::string_view refresh_token);

// Wall-clock milliseconds since the Unix epoch; 0 for a clock set before it.
std::int64_t now_ms();

// A record stamped with `now_ms`, or nothing when either rule fails.
std::optional<SharedRecord> new_shared_record(std::string_view user_id,
                                              std::string_view refresh_token);

// {"v":1,"user_id":…,"refresh_token":…,"updated_at":…}, compact, in this key
// order. The rules leave nothing in the strings that needs escaping.
std::string shared_record_json(const SharedRecord& record);

// The strict reading of a stored secret: the object form (keys in any order,
// each of the four at most once, other keys skipped) or the four-element array
// form, `v` an integer 0-255, `updated_at` a signed 64-bit integer, only JSON
// white space around the value. Anything else, and a record that breaks the
// rules or is not version 1, gives nothing.
std::optional<SharedRecord> parse_shared_record(std::string_view text);

}  // namespace signin

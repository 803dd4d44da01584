#include "shared_signin/record.h"

#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

namespace signin {
namespace {

bool is_ascii_alnum(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9');
}

// The fields as the reader collects them, before the record rules apply.
struct RawRecord {
  std::optional<std::uint8_t> v;
  std::optional<std::string> user_id;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> updated_at;
};

enum class Field { kV, kUserId, kRefreshToken, kUpdatedAt, kOther };

Field field_named(std::string_view key) {
  if (key == "v") return Field::kV;
  if (key == "user_id") return Field::kUserId;
  if (key == "refresh_token") return Field::kRefreshToken;
  if (key == "updated_at") return Field::kUpdatedAt;
  return Field::kOther;
}

// SAX reader for the stored text. nlohmann's DOM would silently keep the last
// of two equal keys and turn 1.0 into a number indistinguishable from 1 after
// the fact; the events keep both apart.
class RecordReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  const RawRecord& raw() const { return raw_; }

  bool null() override { return scalar(Scalar{}); }
  bool boolean(bool) override { return scalar(Scalar{}); }
  bool number_integer(number_integer_t value) override {
    Scalar s;
    s.integer = value;
    return scalar(s);
  }
  bool number_unsigned(number_unsigned_t value) override {
    Scalar s;
    if (value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      s.integer = static_cast<std::int64_t>(value);
    } else {
      s.too_big = true;
    }
    return scalar(s);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Scalar{}); }
  bool string(string_t& value) override {
    Scalar s;
    s.text = &value;
    return scalar(s);
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      form_ = Form::kObject;
    } else if (!inside_skipped_value()) {
      return false;  // a nested object where one of the four fields stands
    }
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    current_ = field_named(name);
    if (current_ == Field::kOther) return true;
    if (seen(current_)) return false;  // one of the four keys given twice
    mark_seen(current_);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      form_ = Form::kArray;
    } else if (!inside_skipped_value()) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    if (depth_ == 0 && form_ == Form::kArray && array_index_ != 4) return false;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Form { kNone, kObject, kArray };

  struct Scalar {
    std::optional<std::int64_t> integer;
    bool too_big = false;
    std::string* text = nullptr;
  };

  // True while the reader is inside the value of a key it does not know.
  bool inside_skipped_value() const { return form_ == Form::kObject && current_ == Field::kOther; }

  bool seen(Field f) const { return (seen_ & (1u << static_cast<unsigned>(f))) != 0; }
  void mark_seen(Field f) { seen_ |= 1u << static_cast<unsigned>(f); }

  bool scalar(const Scalar& s) {
    if (depth_ == 0) return false;  // a bare scalar is no record
    Field field = Field::kOther;
    if (form_ == Form::kArray) {
      if (depth_ != 1) return false;
      if (array_index_ >= 4) return false;
      field = static_cast<Field>(array_index_++);
    } else {
      if (depth_ != 1) return true;  // part of a skipped value
      field = current_;
    }
    switch (field) {
      case Field::kV:
        if (!s.integer || *s.integer < 0 || *s.integer > 255) return false;
        raw_.v = static_cast<std::uint8_t>(*s.integer);
        return true;
      case Field::kUserId:
        if (s.text == nullptr) return false;
        raw_.user_id = std::move(*s.text);
        return true;
      case Field::kRefreshToken:
        if (s.text == nullptr) return false;
        raw_.refresh_token = std::move(*s.text);
        return true;
      case Field::kUpdatedAt:
        if (!s.integer || s.too_big) return false;
        raw_.updated_at = *s.integer;
        return true;
      case Field::kOther:
        return true;
    }
    return false;
  }

  RawRecord raw_;
  Form form_ = Form::kNone;
  Field current_ = Field::kOther;
  unsigned seen_ = 0;
  std::size_t array_index_ = 0;
  std::size_t depth_ = 0;
};

}  // namespace

bool is_valid_user_id(std::string_view user_id) {
  if (user_id.empty() || user_id.size() > 64) return false;
  for (const char c : user_id) {
    const auto byte = static_cast<unsigned char>(c);
    if (!is_ascii_alnum(byte) && byte != '_' && byte != '-') return false;
  }
  return true;
}

bool is_token_charset(unsigned char byte) {
  switch (byte) {
    case '+':
    case '-':
    case '.':
    case '/':
    case '=':
    case '_':
    case '~':
      return true;
    default:
      return is_ascii_alnum(byte);
  }
}

bool is_valid_refresh_token(std::string_view refresh_token) {
  if (refresh_token.size() < 16 || refresh_token.size() > 4096) return false;
  for (const char c : refresh_token) {
    if (!is_token_charset(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::int64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

std::optional<SharedRecord> new_shared_record(std::string_view user_id,
                                              std::string_view refresh_token) {
  if (!is_valid_user_id(user_id)) return std::nullopt;
  if (!is_valid_refresh_token(refresh_token)) return std::nullopt;
  return SharedRecord(std::string(user_id), std::string(refresh_token), now_ms());
}

std::string shared_record_json(const SharedRecord& record) {
  std::string json;
  json.reserve(64 + record.user_id().size() + record.refresh_token().size());
  json += R"({"v":1,"user_id":")";
  json += record.user_id();
  json += R"(","refresh_token":")";
  json += record.refresh_token();
  json += R"(","updated_at":)";
  json += std::to_string(record.updated_at());
  json += '}';
  return json;
}

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  // nlohmann's lexer ends the input at a NUL byte, so whatever follows one
  // would go unread. JSON has no place for a raw NUL (inside a string it must
  // be escaped), so a text holding one is no record.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  RecordReader reader;
  const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                                nlohmann::json::input_format_t::json,
                                                /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed) return std::nullopt;
  const RawRecord& raw = reader.raw();
  if (!raw.v || !raw.user_id || !raw.refresh_token || !raw.updated_at) return std::nullopt;
  if (*raw.v != 1) return std::nullopt;
  if (!is_valid_user_id(*raw.user_id) || !is_valid_refresh_token(*raw.refresh_token)) {
    return std::nullopt;
  }
  return SharedRecord(*raw.user_id, *raw.refresh_token, *raw.updated_at);
}

}  // namespace signin

#include "page_value.h"

#include <cmath>
#include <string>

#include "glib_holders/holders.h"
#include "trellis/page_json.h"

namespace trellis {

using nlohmann::json;

namespace {

// As bytes, not as a C string: a U+0000 is a character like any other.
std::string utf8_of(JSCValue* string) {
  const glib_holders::GBytesPtr bytes(jsc_value_to_string_as_bytes(string));
  gsize size = 0;
  const void* data = g_bytes_get_data(bytes.get(), &size);
  return data != nullptr ? std::string(static_cast<const char*>(data), size) : std::string();
}

// A number as its JSON text would have read: a whole number within a
// double's exact range as an integer, any other number as a double.
json number_value(double value) {
  constexpr double kExactLimit = 9007199254740992.0;  // 2^53
  if (!std::isfinite(value)) return nullptr;
  if (std::trunc(value) == value && std::fabs(value) < kExactLimit) {
    if (value < 0) return static_cast<std::int64_t>(value);
    return static_cast<std::uint64_t>(value);
  }
  return value;
}

}  // namespace

std::optional<nlohmann::json> page_args_from_value(JSCValue* object) {
  if (!jsc_value_is_object(object) || jsc_value_is_array(object)) return std::nullopt;
  json args = json::object();
  const glib_holders::GStrvPtr names(jsc_value_object_enumerate_properties(object));
  if (!names) return args;
  for (char** name = names.get(); *name != nullptr; ++name) {
    const glib_holders::GObjectPtr<JSCValue> member(jsc_value_object_get_property(object, *name));
    JSCValue* value = member.get();
    if (value == nullptr || jsc_value_is_undefined(value)) continue;
    if (jsc_value_is_string(value)) {
      args[*name] = utf8_of(value);
    } else if (jsc_value_is_number(value)) {
      args[*name] = number_value(jsc_value_to_double(value));
    } else if (jsc_value_is_boolean(value)) {
      args[*name] = jsc_value_to_boolean(value) != FALSE;
    } else if (jsc_value_is_null(value)) {
      args[*name] = nullptr;
    } else {
      const glib_holders::GCharPtr text(jsc_value_to_json(value, 0));
      auto parsed = text ? parse_page_json(text.get()) : std::nullopt;
      if (!parsed) return std::nullopt;
      args[*name] = std::move(*parsed);
    }
  }
  return args;
}

}  // namespace trellis

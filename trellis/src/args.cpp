/*
 * Turns one named argument of a command call into a typed C++ value, or into an error text that
 * names the key, the command and the reason. read_arg first has member() find the raw JSON value,
 * then settles absence and null, and leaves the type check and conversion to the Reader
 * specialization for the requested type. The text builders nest: a specific reason is built first
 * and invalid_args_text wraps it. Nothing here keeps state between calls, and the first failure
 * ends the read.
 */
#include "trellis/args.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "trellis/try.h"

namespace trellis {
namespace {

using nlohmann::json;

// The replace handler matters because the library's default throws on a string that is not valid
// UTF-8. Here the bad bytes become U+FFFD, so building an error text does not itself fail on them.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// How the type-error text names the value it got.
std::string unexpected_text(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::string:
      return "string " + dump(value);
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + dump(value) + "`";
    case json::value_t::number_float:
      return "floating point `" + dump(value) + "`";
    case json::value_t::object:
      return "map";
    case json::value_t::array:
      return "sequence";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::discarded:
      break;
  }
  // Reached for a discarded value, and keeps the function returning a text whatever the type tag
  // holds.
  return "unknown value";
}

constexpr std::string_view kExpectedString = "a string";
constexpr std::string_view kExpectedNumber = "a number";
constexpr std::string_view kExpectedWholeNumber = "a whole number";

// The member, or null when it is absent. A bytes payload is an error for
// every key, required or not.
std::expected<const json*, ArgError> member(const ArgSource& source, std::string_view key) {
  if (source.bytes_payload || source.args == nullptr) {
    return std::unexpected(
        invalid_args_text(key, source.command, bytes_payload_text(source.command, key)));
  }
  // Arguments that are not an object, such as an array, count as having no keys: an optional
  // argument then reads as empty and a required one as missing.
  if (!source.args->is_object()) return nullptr;
  const auto it = source.args->find(key);
  if (it == source.args->end()) return nullptr;
  // The pointer leads into the caller's JSON document, so it is good only while that document
  // lives unchanged.
  return &*it;
}

ArgError type_error(const ArgSource& source, std::string_view key, const json& value,
                    std::string_view expected) {
  return invalid_args_text(key, source.command, type_error_text(value, expected));
}

// How each kind of value is read once it is there. `null_is_absent`: an
// optional argument sent as null reads as absent, except for a JSON value,
// where null is a value like any other.
template <class V>
struct Reader;

template <>
struct Reader<std::string> {
  static constexpr bool null_is_absent = true;
  static std::expected<std::string, ArgError> read(const ArgSource& source, std::string_view key,
                                                   const json& value) {
    if (!value.is_string()) return std::unexpected(type_error(source, key, value, kExpectedString));
    return value.get<std::string>();
  }
};

// A megabyte argument is not copied again for a command that only reads it.
template <>
struct Reader<std::string_view> {
  static constexpr bool null_is_absent = true;
  static std::expected<std::string_view, ArgError> read(const ArgSource& source,
                                                        std::string_view key, const json& value) {
    if (!value.is_string()) return std::unexpected(type_error(source, key, value, kExpectedString));
    // The view refers to the string stored inside the JSON value. It dangles once the document
    // behind source.args is destroyed or that string is changed.
    return std::string_view(value.get_ref<const std::string&>());
  }
};

template <>
struct Reader<double> {
  static constexpr bool null_is_absent = true;
  static std::expected<double, ArgError> read(const ArgSource& source, std::string_view key,
                                              const json& value) {
    if (!value.is_number()) return std::unexpected(type_error(source, key, value, kExpectedNumber));
    // Integers pass the check too, so 3 reads as 3.0; whole numbers beyond 2^53 may be rounded.
    return value.get<double>();
  }
};

template <>
struct Reader<std::uint64_t> {
  static constexpr bool null_is_absent = true;
  static std::expected<std::uint64_t, ArgError> read(const ArgSource& source, std::string_view key,
                                                     const json& value) {
    // The unsigned test must come first: is_number_integer() is also true for unsigned values, and
    // reading one above the int64 maximum as int64_t would turn it negative.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
      const auto n = value.get<std::int64_t>();
      // A signed integer that is not negative is accepted as well, since JSON values built in code
      // from an int carry the signed type. -1 goes on to the "invalid value" text instead.
      if (n >= 0) return static_cast<std::uint64_t>(n);
      return std::unexpected(invalid_args_text(key, source.command,
                                               "invalid value: integer `" + dump(value) +
                                                   "`, expected " +
                                                   std::string(kExpectedWholeNumber)));
    }
    // Floating point values end here even when whole: 3.0 gives "invalid type: floating point
    // `3.0`, expected a whole number". So does an integer literal too large for 64 bits, which the
    // parser stores as floating point.
    return std::unexpected(type_error(source, key, value, kExpectedWholeNumber));
  }
};

template <>
struct Reader<json> {
  static constexpr bool null_is_absent = false;
  static std::expected<json, ArgError> read(const ArgSource&, std::string_view, const json& value) {
    return value;
  }
};

template <class T>
struct IsOptional : std::false_type {};
template <class V>
struct IsOptional<std::optional<V>> : std::true_type {};

}  // namespace

// With key "path", command "open" and a number 5 where a string belongs, the full text is "invalid
// args `path` for command `open`: invalid type: integer `5`, expected a string".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return text;
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return text;
}

std::string type_error_text(const json& value, std::string_view expected) {
  std::string text = "invalid type: ";
  text.append(unexpected_text(value)).append(", expected ").append(expected);
  return text;
}

// An optional T is empty only for an absent key or a null that its Reader treats as absent; a
// present value of the wrong type is still an error. For a required T, null counts as present and
// fails in the Reader as "invalid type: null".
template <class T>
std::expected<T, ArgError> read_arg(const ArgSource& source, std::string_view key) {
  TRELLIS_TRY(value, member(source, key));
  if constexpr (IsOptional<T>::value) {
    using V = typename T::value_type;
    if (value == nullptr || (Reader<V>::null_is_absent && value->is_null())) return T{};
    TRELLIS_TRY(read, Reader<V>::read(source, key, *value));
    return T{std::move(read)};
  } else {
    if (value == nullptr) {
      return std::unexpected(
          invalid_args_text(key, source.command, missing_key_text(source.command, key)));
    }
    return Reader<T>::read(source, key, *value);
  }
}

// The template's body is visible only in this source file, so other files can link only against
// the types instantiated here. A new argument type needs a line below and, if its value type is
// new, a Reader specialization.
template std::expected<std::string, ArgError> read_arg<std::string>(const ArgSource&,
                                                                    std::string_view);
template std::expected<std::string_view, ArgError> read_arg<std::string_view>(const ArgSource&,
                                                                              std::string_view);
template std::expected<std::optional<std::string>, ArgError> read_arg<std::optional<std::string>>(
    const ArgSource&, std::string_view);
template std::expected<std::optional<double>, ArgError> read_arg<std::optional<double>>(
    const ArgSource&, std::string_view);
template std::expected<std::uint64_t, ArgError> read_arg<std::uint64_t>(const ArgSource&,
                                                                        std::string_view);
template std::expected<std::optional<std::uint64_t>, ArgError>
read_arg<std::optional<std::uint64_t>>(const ArgSource&, std::string_view);
template std::expected<std::optional<nlohmann::json>, ArgError>
read_arg<std::optional<nlohmann::json>>(const ArgSource&, std::string_view);

}  // namespace trellis

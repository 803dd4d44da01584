// Reading the arguments of a page request that carries them as a value
// rather than as JSON text (see the page API script).
#pragma once

#include <jsc/jsc.h>

#include <nlohmann/json.hpp>
#include <optional>

namespace trellis {

// A flat object of strings, numbers, booleans and nulls, read as its JSON
// text would read (a whole number within a double's exact range as an
// integer, other numbers as doubles), each string converted to UTF-8 once.
// A member of another kind, which the page API does not send this way, is
// read through its JSON text. Nothing when `object` is no plain object or a
// member cannot be read.
std::optional<nlohmann::json> page_args_from_value(JSCValue* object);

}  // namespace trellis

#include "base/env_reader.h"

#include <cstdlib>

#include "weburl/utf8.h"

namespace pelmo {

std::optional<std::string> read_env_raw(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

EnvReader process_env_reader() {
  return [](std::string_view name) { return read_env_raw(name); };
}

std::optional<std::string> read_env_text(const EnvReader& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (value && !weburl::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace pelmo

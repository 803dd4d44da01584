// One page command as the bridge delivers it, after the access check: its
// name, its arguments, the calling window and a reply channel that takes
// exactly one result or one error. Invoke is move-only and may be moved to
// any thread; replying from another thread carries the reply over to the GUI
// thread. An Invoke that is dropped unanswered rejects the page's call with
// "Command {} ended without a reply", so no page call is left hanging.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "trellis/args.h"
#include "trellis/window.h"

namespace trellis {

class AppHandle;
struct ReplyChannel;  // the framework's own

class Invoke {
 public:
  Invoke(std::string command, nlohmann::json args, std::optional<std::vector<std::uint8_t>> bytes,
         WebviewWindow window, std::unique_ptr<ReplyChannel> reply);
  Invoke(Invoke&&) noexcept;
  Invoke& operator=(Invoke&&) noexcept;
  ~Invoke();

  const std::string& command() const { return command_; }
  // The arguments object; null when the page sent a byte body.
  const nlohmann::json& args() const { return args_; }
  const std::optional<std::vector<std::uint8_t>>& bytes() const { return bytes_; }
  ArgSource arg_source() const;
  const WebviewWindow& window() const { return window_; }

  // The first reply wins; later ones are ignored and return false.
  bool resolve(const nlohmann::json& value);
  bool reject(std::string_view error);
  bool replied() const;

 private:
  std::string command_;
  nlohmann::json args_;
  std::optional<std::vector<std::uint8_t>> bytes_;
  WebviewWindow window_;
  std::unique_ptr<ReplyChannel> reply_;
};

// "Command {} ended without a reply"
std::string no_reply_text(std::string_view command);
// "Command {} not found"
std::string command_not_found_text(std::string_view command);
// "Command {} received arguments that are not valid JSON"
std::string bad_arguments_text(std::string_view command);
// "plugin {} not found"
std::string plugin_not_found_text(std::string_view plugin);

// Argument readers; each error is the full "invalid args ..." text.
inline WebviewWindow ipc_command_window(const Invoke& invoke) {
  return invoke.window();
}
template <class T>
std::expected<T, ArgError> ipc_arg(const Invoke& invoke, std::string_view key) {
  return read_arg<T>(invoke.arg_source(), key);
}
inline constexpr auto* ipc_string_arg = &ipc_arg<std::string>;
inline constexpr auto* ipc_opt_string_arg = &ipc_arg<std::optional<std::string>>;
inline constexpr auto* ipc_opt_number_arg = &ipc_arg<std::optional<double>>;
inline constexpr auto* ipc_whole_number_arg = &ipc_arg<std::uint64_t>;
inline constexpr auto* ipc_opt_whole_number_arg = &ipc_arg<std::optional<std::uint64_t>>;
inline bool ipc_resolve(Invoke& invoke, const nlohmann::json& value) {
  return invoke.resolve(value);
}
inline bool ipc_reject(Invoke& invoke, std::string_view error) {
  return invoke.reject(error);
}

AppHandle ipc_app_handle(const Invoke& invoke);

namespace detail {
void* find_state(std::type_index type);
}

// "invalid args `{key}` for command `{command}`: no state of its type is registered"
std::string state_missing_text(std::string_view key, std::string_view command);

// A value registered with register_app_state<T>, handed to the command by the
// framework (never read from the page). `key` names it in the error text.
template <class T>
std::expected<T*, ArgError> ipc_state_arg(const Invoke& invoke, std::string_view key) {
  if (void* state = detail::find_state(std::type_index(typeid(T)))) return static_cast<T*>(state);
  return std::unexpected(state_missing_text(key, invoke.command()));
}

// Runs `body` with the whole command on the runtime's task pool (started on
// first use). The caller does not wait and keeps no handle.
void spawn_command_task(Invoke invoke, std::move_only_function<void(Invoke)> body);

}  // namespace trellis

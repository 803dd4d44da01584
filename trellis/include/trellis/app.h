// The application: a builder, run_app, state by type, events and exit.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "trellis/context.h"
#include "trellis/gui.h"
#include "trellis/invoke.h"
#include "trellis/window.h"

namespace trellis {

// The running application, as the setup hook and commands see it. A plain
// tag: every instance speaks for the one application of the process.
class AppHandle {
 public:
  // Null before run_app has taken the context.
  const AppContext* context() const;
  // See trellis::emit and trellis::exit below.
  std::expected<void, Error> emit(std::string_view event,
                                  const nlohmann::ordered_json& payload) const;
  void exit(int code) const;
};

// The page command dispatcher, called on the GUI thread: true when it served
// the name (it then owns the reply, at once or later). It must leave an
// invoke it does not serve untouched; the framework answers it
// "Command {} not found". The token is for the commands it runs inline.
using InvokeHandler = std::function<bool(const GuiToken&, Invoke&)>;
using SetupHook = std::move_only_function<std::expected<void, Error>(AppHandle&)>;

class Builder {
 public:
  Builder& invoke_handler(InvokeHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  // The hook runs once on the GUI thread when the loop starts, before any
  // window exists. It receives `record` by move; the framework keeps both
  // until that run. An error from it is fatal.
  template <class Record, class Hook>
  Builder& setup(Record record, Hook hook) {
    setup_ = [record = std::move(record), hook = std::move(hook)](AppHandle& app) mutable {
      return hook(app, std::move(record));
    };
    return *this;
  }
  // A host the first window loads from. As soon as the web engine exists it
  // starts its network process and looks the host up, while the rest of the
  // application and the first window are still being made; the engine would
  // otherwise do both only once that window loads.
  Builder& resolve_ahead(std::string host) {
    resolve_ahead_.push_back(std::move(host));
    return *this;
  }

 private:
  friend struct BuilderAccess;
  InvokeHandler handler_;
  SetupHook setup_;
  std::vector<std::string> resolve_ahead_;
};

struct AppError {
  std::string what;
};

// Ends the process as an error that the setup hook returns does. For a
// set-up that the hook hands on to finish later (once a slow answer is in),
// where an error can no longer be returned.
[[noreturn]] void fail_setup(std::string_view error);

// Builds the application and runs the GTK event loop on the calling thread,
// which becomes the GUI thread. Returns only when the application cannot be
// built; once the loop runs, the framework ends the process itself.
AppError run_app(Builder builder, AppContext context);

// Registers `value` as the state of type T. The first value of a type stays:
// false (and `value` dropped) when T is already registered.
template <class T>
bool register_app_state(T value);

// The registered state of type T, or null. The value lives as long as the
// process; T must be safe to use from the threads that use it.
template <class T>
T* app_state() {
  return static_cast<T*>(detail::find_state(std::type_index(typeid(T))));
}

namespace detail {
bool insert_state(std::type_index type, std::shared_ptr<void> value);
}

template <class T>
bool register_app_state(T value) {
  return detail::insert_state(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
}

// The same for a type that cannot be moved (one holding a mutex, say): the
// value is made in place from `args`.
template <class T, class... Args>
bool emplace_app_state(Args&&... args) {
  return detail::insert_state(std::type_index(typeid(T)),
                              std::make_shared<T>(std::forward<Args>(args)...));
}

// Sends the event to every page listener of `event` in every window and to
// every native listener. Pages receive the payload's members in the order it
// holds them. From any thread. An error only when it cannot be
// delivered at all (the loop has ended); callers may ignore it.
// A command's events reach the page before its reply does: on the GUI thread
// the event is handed to the pages before emit returns, and from another
// thread it queues for the GUI thread ahead of anything the thread posts
// later, its reply included. The engine runs both in the page in the order
// they were handed over.
std::expected<void, Error> emit(std::string_view event, const nlohmann::ordered_json& payload);

// A native listener, called on the GUI thread with each payload of `event`.
void listen(std::string event, std::function<void(const nlohmann::json&)> listener);

// Asks the application to exit with `code`, from any thread. When the loop
// can no longer take the request, the calling thread cleans up and ends the
// process with that code itself.
void exit(int code);

}  // namespace trellis

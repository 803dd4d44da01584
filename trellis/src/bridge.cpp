// The command bridge: the script message handler with reply, the key and
// access check, dispatch, and the one reply of every call.
#include <jsc/jsc.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "page_value.h"
#include "trellis/catch_all.h"
#include "trellis/page_api.h"
#include "trellis/page_json.h"
#include "trellis/tasks.h"
#include "weburl/utf8.h"

namespace trellis {

// The reply half of one call. The engine's reply object and the script
// context the message came in are used and released on the GUI thread only.
struct ReplyChannel {
  WebKitScriptMessageReply* reply = nullptr;  // one reference, released on the GUI thread
  // The reply value is made here: a value of any other context would be
  // read by the engine under a lock that is not its own.
  JSCContext* context = nullptr;  // one reference, released on the GUI thread
  std::weak_ptr<WindowState> window;
  std::atomic<bool> replied{false};

  ~ReplyChannel() {
    if (reply == nullptr) return;
    WebKitScriptMessageReply* owned = reply;
    JSCContext* owned_context = context;
    auto release = [owned, owned_context] {
      webkit_script_message_reply_unref(owned);
      if (owned_context != nullptr) g_object_unref(owned_context);
    };
    if (on_gui_thread()) {
      release();
    } else {
      post([release](const GuiToken&) { release(); });
    }
  }
};

namespace {

constexpr std::string_view kDroppedLine =
    "trellis: dropped a page request that did not carry the invoke key\n";

void send_envelope(const GuiToken&, const ReplyChannel& channel, const std::string& envelope) {
  // Nothing is answered into a window that is gone.
  auto state = channel.window.lock();
  if (!state || state->destroyed) return;
  GObjectPtr<JSCValue> value(jsc_value_new_string(channel.context, envelope.c_str()));
  webkit_script_message_reply_return_value(channel.reply, value.get());
}

std::string envelope_value(const nlohmann::json& value) {
  std::string text = R"({"t":"trellis","v":)";
  text.append(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  text.push_back('}');
  return text;
}

std::string envelope_error(std::string_view error) {
  std::string text = R"({"t":"trellis","e":)";
  text.append(nlohmann::json(std::string(error))
                  .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  text.push_back('}');
  return text;
}

void send(std::unique_ptr<ReplyChannel>& channel, std::string envelope) {
  if (auto token = GuiToken::here()) {
    send_envelope(*token, *channel, envelope);
    return;
  }
  // The channel moves along, so the engine's reply object is released on the
  // GUI thread after the answer.
  std::shared_ptr<ReplyChannel> shared(std::move(channel));
  post([shared, envelope = std::move(envelope)](const GuiToken& token) {
    send_envelope(token, *shared, envelope);
  });
}

// In time that does not depend on where the two differ; eight bytes a step.
bool keys_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::uint64_t diff = 0;
  std::size_t i = 0;
  for (; i + 8 <= a.size(); i += 8) {
    std::uint64_t x = 0, y = 0;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    diff |= x ^ y;
  }
  for (; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A string's UTF-8 form, with its length: as a C string, a text would end
// at its first U+0000.
class Utf8Text {
 public:
  explicit Utf8Text(JSCValue* string) : bytes_(jsc_value_to_string_as_bytes(string)) {}
  std::string_view view() const {
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes_.get(), &size);
    return data != nullptr ? std::string_view(static_cast<const char*>(data), size)
                           : std::string_view();
  }

 private:
  GBytesPtr bytes_;
};

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  return std::string(Utf8Text(value.get()).view());
}

// The command name as the page sent it: a JSON string literal, in which
// JSON.stringify writes U+0000 and lone surrogates as escapes. `literal` is
// exact for every name, and `text` is the name in UTF-8 when it has a form
// there.
struct SentName {
  std::string text;
  std::string literal = R"("")";
  // Valid UTF-16 with no U+0000: only such a name can be a command's.
  bool well_formed = true;
};

// The name whose literal `text` starts with; `size` is set to the literal's
// length. A request whose name is no literal carries the empty name, which
// no table holds.
SentName command_name(std::string_view text, std::size_t& size) {
  SentName name;
  size = 0;
  auto parsed = parse_page_json_string(text);
  if (!parsed) {
    name.well_formed = false;
    return name;
  }
  size = parsed->literal_size;
  name.literal.assign(text.substr(0, size));
  name.text = std::move(parsed->text);
  name.well_formed = !parsed->lone_surrogate && name.text.find('\0') == std::string::npos;
  return name;
}

// The name of a request framed as an object: its member is the literal and
// nothing else.
SentName member_name(JSCValue* message) {
  const std::optional<std::string> literal = string_property(message, "c");
  std::size_t size = 0;
  SentName name = command_name(literal.value_or(""), size);
  if (!literal || size != literal->size()) {
    name = SentName{};
    name.well_formed = false;
  }
  return name;
}

// The refusal of `name`, written straight as JSON around the name's own
// literal: the words around the name need no escaping, so the page reads
// back exactly the name it sent, lone surrogates included.
std::string envelope_not_allowed(const SentName& name) {
  std::string_view inner(name.literal);
  inner.remove_prefix(1);
  inner.remove_suffix(1);
  std::string text = R"({"t":"trellis","e":")";
  text.append(not_allowed_text(inner)).append(R"("})");
  return text;
}

// A byte body travels as a string of code points 0 to 255, one per byte: the
// engine hands typed arrays over as plain objects, which would cost far more.
std::optional<std::vector<std::uint8_t>> bytes_property(JSCValue* object) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, "b"));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  // As bytes, not as a C string: a zero byte is a character like any other.
  GBytesPtr utf8(jsc_value_to_string_as_bytes(value.get()));
  gsize size = 0;
  const void* data = g_bytes_get_data(utf8.get(), &size);
  const std::string_view text(static_cast<const char*>(data), size);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size);
  bool ok = true;
  for (std::size_t at = 0; at < text.size() && ok;) {
    const weburl::Utf8Step step = weburl::decode_utf8_at(text, at);
    ok = step.valid && step.code_point <= 0xFF;
    bytes.push_back(static_cast<std::uint8_t>(step.code_point));
    at += step.length;
  }
  if (!ok) return std::nullopt;
  return bytes;
}

// Which schemes are served by the framework itself.
bool is_framework_scheme(std::string_view scheme) {
  return scheme == kAssetScheme;
}

void dispatch(const GuiToken& token, Invoke invoke) {
  auto& rt = Runtime::get();
  if (invoke.command().starts_with("plugin:")) {
    dispatch_core(token, std::move(invoke));
    return;
  }
  // A handler's fault still answers the call (when the handler has not moved
  // the invoke on).
  const bool served = catch_all([&] { return rt.handler && rt.handler(token, invoke); },
                                [&](std::string_view error) {
                                  invoke.reject(error);
                                  return true;
                                });
  if (!served) invoke.reject(command_not_found_text(invoke.command()));
}

gboolean handle_message(JSCValue* message, WebKitScriptMessageReply* reply, WindowState* state) {
  auto& rt = Runtime::get();
  auto token = GuiToken::here();
  if (!token || state->destroyed) return FALSE;
  // 1. The caller's origin is the address of the document the webview
  // shows, never anything the message says.
  const std::optional<weburl::Url>& address = state->committed;
  CallerOrigin caller = CallerRemote{address ? &*address : nullptr};
  if (address && is_framework_scheme(address->scheme())) caller = CallerLocal{};

  // 2. The key: a request without it gets no reply at all. A request is a
  // string (key, name literal, arguments as JSON text) or an object (key,
  // name literal, and the arguments or a byte body as values).
  const bool framed_as_text = jsc_value_is_string(message);
  std::optional<Utf8Text> text;
  std::string_view arguments_text;
  SentName name;
  if (framed_as_text) {
    text.emplace(message);
    std::string_view rest = text->view();
    if (rest.size() < rt.invoke_key.size() ||
        !keys_equal(rest.substr(0, rt.invoke_key.size()), rt.invoke_key)) {
      std::fputs(kDroppedLine.data(), stderr);
      return FALSE;
    }
    rest.remove_prefix(rt.invoke_key.size());
    std::size_t literal_size = 0;
    name = command_name(rest, literal_size);
    arguments_text = rest.substr(literal_size);
  } else {
    std::optional<std::string> key;
    if (jsc_value_is_object(message)) key = string_property(message, "k");
    if (!key || !keys_equal(*key, rt.invoke_key)) {
      std::fputs(kDroppedLine.data(), stderr);
      return FALSE;
    }
    name = member_name(message);
  }
  std::string command = std::move(name.text);

  webkit_script_message_reply_ref(reply);
  auto channel = std::make_unique<ReplyChannel>();
  channel->reply = reply;
  channel->context = jsc_value_get_context(message);
  g_object_ref(channel->context);
  const std::shared_ptr<WindowState> self = state->self.lock();
  channel->window = self;

  // 3 and 4. The access check. A name that is not well-formed is no key of
  // any table, and no handler may see it in a lossy form.
  if (!name.well_formed) {
    channel->replied = true;
    send(channel, envelope_not_allowed(name));
    return TRUE;
  }
  // The outcome depends only on the command, the label and the document,
  // so a command allowed for this document stays allowed until it changes.
  const auto& authority = rt.context->command_authority;
  if (state->last_allowed != command && access_check_applies(authority, command, caller)) {
    thread_local std::vector<const AccessRule*> matched;
    match_access_rules(authority, command, state->label, state->label, caller, matched);
    if (matched.empty()) {
      channel->replied = true;
      send(channel, envelope_error(not_allowed_text(command)));
      return TRUE;
    }
    state->last_allowed = command;
  }

  std::optional<nlohmann::json> args;
  std::optional<std::vector<std::uint8_t>> bytes;
  if (framed_as_text) {
    // The page API's request without arguments, read without the parser.
    args = arguments_text == "{}" ? nlohmann::json::object() : parse_page_json(arguments_text);
  } else if (bytes = bytes_property(message); bytes) {
    args = nlohmann::json::object();
  } else {
    GObjectPtr<JSCValue> value(jsc_value_object_get_property(message, "a"));
    args = value && !jsc_value_is_undefined(value.get()) ? page_args_from_value(value.get())
                                                         : nlohmann::json::object();
  }
  if (!args) {
    send(channel, envelope_error(bad_arguments_text(command)));
    return TRUE;
  }
  WebviewWindow window(state->label, self);
  dispatch(*token, Invoke(std::move(command), std::move(*args), std::move(bytes), std::move(window),
                          std::move(channel)));
  return TRUE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  // A call that fails on the way once it is an invoke is answered by that
  // invoke as it unwinds.
  return catch_all([&] { return handle_message(message, reply, static_cast<WindowState*>(data)); },
                   [](std::string_view error) {
                     std::fprintf(stderr, "trellis: a page request failed: %.*s\n",
                                  static_cast<int>(error.size()), error.data());
                     return TRUE;
                   });
}

}  // namespace

void connect_bridge(WindowState& state) {
  std::string signal = "script-message-with-reply-received::";
  signal.append(kBridgeHandlerName);
  // Connected before the handler is registered, so no message is missed.
  state.message_handler =
      g_signal_connect(state.content, signal.c_str(), G_CALLBACK(on_message), &state);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      state.content, std::string(kBridgeHandlerName).c_str(), nullptr);
}

Invoke::Invoke(std::string command, nlohmann::json args,
               std::optional<std::vector<std::uint8_t>> bytes, WebviewWindow window,
               std::unique_ptr<ReplyChannel> reply)
    : command_(std::move(command)),
      args_(std::move(args)),
      bytes_(std::move(bytes)),
      window_(std::move(window)),
      reply_(std::move(reply)) {}

Invoke::Invoke(Invoke&&) noexcept = default;

Invoke& Invoke::operator=(Invoke&& other) noexcept {
  if (this != &other) {
    if (reply_ && !reply_->replied.exchange(true))
      send(reply_, envelope_error(no_reply_text(command_)));
    command_ = std::move(other.command_);
    args_ = std::move(other.args_);
    bytes_ = std::move(other.bytes_);
    window_ = std::move(other.window_);
    reply_ = std::move(other.reply_);
  }
  return *this;
}

Invoke::~Invoke() {
  if (reply_ && !reply_->replied.exchange(true)) {
    try {
      send(reply_, envelope_error(no_reply_text(command_)));
    } catch (...) {
    }
  }
}

ArgSource Invoke::arg_source() const {
  return ArgSource{command_, bytes_ ? nullptr : &args_, bytes_.has_value()};
}

bool Invoke::resolve(const nlohmann::json& value) {
  if (!reply_ || reply_->replied.exchange(true)) return false;
  send(reply_, envelope_value(value));
  return true;
}

bool Invoke::reject(std::string_view error) {
  if (!reply_ || reply_->replied.exchange(true)) return false;
  send(reply_, envelope_error(error));
  return true;
}

bool Invoke::replied() const {
  return !reply_ || reply_->replied.load();
}

std::string no_reply_text(std::string_view command) {
  std::string text = "Command ";
  text.append(command).append(" ended without a reply");
  return text;
}

std::string command_not_found_text(std::string_view command) {
  std::string text = "Command ";
  text.append(command).append(" not found");
  return text;
}

std::string bad_arguments_text(std::string_view command) {
  std::string text = "Command ";
  text.append(command).append(" received arguments that are not valid JSON");
  return text;
}

std::string plugin_not_found_text(std::string_view plugin) {
  std::string text = "plugin ";
  text.append(plugin).append(" not found");
  return text;
}

std::string state_missing_text(std::string_view key, std::string_view command) {
  return invalid_args_text(key, command, "no state of its type is registered");
}

void spawn_command_task(Invoke invoke, std::move_only_function<void(Invoke)> body) {
  auto job = [invoke = std::move(invoke), body = std::move(body)]() mutable {
    // An exception ends the task; the invoke, dropped unanswered on the way
    // out, then rejects the call.
    body(std::move(invoke));
  };
  // A refused job is destroyed with its invoke, which then rejects the call.
  task_pool().submit(std::move(job));
}

}  // namespace trellis

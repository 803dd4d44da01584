#include "shared_signin/net/http_client.h"

#include <dlfcn.h>

#include <cstdio>

#include "net_module.h"

namespace signin {
namespace {

// Loaded once, at the first request of the process, and kept: libcurl and
// OpenSSL are not made to be unloaded. The module is found by its file name
// through the RUNPATH of the binary that holds this code (the program and
// its window library carry one to the program's private library folder).
const net_module::Functions* load_module() {
  void* module = ::dlopen(SHARED_SIGNIN_NET_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "shared sign-in: no HTTPS client: %s\n", ::dlerror());
    return nullptr;
  }
  using Entry = const net_module::Functions* (*)();
  const auto entry = reinterpret_cast<Entry>(::dlsym(module, net_module::kEntry));
  const net_module::Functions* functions = entry == nullptr ? nullptr : entry();
  if (functions == nullptr || functions->version != net_module::kVersion) {
    std::fprintf(stderr, "shared sign-in: no HTTPS client: %s is of another build\n",
                 SHARED_SIGNIN_NET_MODULE);
    return nullptr;
  }
  return functions;
}

const net_module::Functions* module_functions() {
  static const net_module::Functions* const functions = load_module();
  return functions;
}

}  // namespace

struct HttpClient::State {
  const net_module::Functions* functions = nullptr;
  net_module::Client* client = nullptr;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (client != nullptr) functions->close(client);
  }
};

bool is_sendable_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

HttpClient signin_http_client() {
  return HttpClient(std::make_unique<HttpClient::State>());
}

std::expected<HttpReply, SendFailure> HttpClient::post_json(
    std::string_view url, std::string_view json, std::span<const HttpHeader> extra_headers,
    bool read_body) {
  // Checked before anything is loaded, let alone sent.
  for (const HttpHeader& header : extra_headers) {
    if (!is_sendable_header_value(header.value)) return std::unexpected(SendFailure{});
  }
  if (state_->client == nullptr) {
    state_->functions = module_functions();
    if (state_->functions == nullptr) return std::unexpected(SendFailure{});
    state_->client = state_->functions->open();
    if (state_->client == nullptr) return std::unexpected(SendFailure{});
  }
  return state_->functions->post_json(state_->client, url, json, extra_headers, read_body);
}

}  // namespace signin

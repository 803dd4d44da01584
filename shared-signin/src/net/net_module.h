// What the sign-in library's HTTPS client and its libcurl module agree on.
// The module (libshared-signin-net.so) holds everything that needs libcurl,
// and is loaded at the first request: most sign-in operations send none, and
// loading libcurl with OpenSSL would be most of their cost. Both sides are
// built from these sources in one build, so they may pass C++ types.
#pragma once

#include <expected>
#include <span>
#include <string_view>

#include "shared_signin/net/http_client.h"

namespace signin::net_module {

// Raised whenever Functions or a type that it carries changes, so that a
// module of another build is refused instead of misread.
inline constexpr int kVersion = 1;

// The one symbol the module exports: extern "C" const Functions* <kEntry>().
inline constexpr char kEntry[] = "shared_signin_net_module";

// One client's libcurl state, owned by the module.
struct Client;

struct Functions {
  int version;
  // A client with no connection yet; nullptr when it cannot be made.
  Client* (*open)() noexcept;
  void (*close)(Client* client) noexcept;
  // HttpClient::post_json, with header values that were checked already.
  std::expected<HttpReply, SendFailure> (*post_json)(Client* client, std::string_view url,
                                                     std::string_view json,
                                                     std::span<const HttpHeader> headers,
                                                     bool read_body);
};

}  // namespace signin::net_module

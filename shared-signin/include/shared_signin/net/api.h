#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shared_signin/net/http_client.h"

namespace signin {

// How a sign-in request failed. Only Rejected says that the credential sent
// is bad.
enum class ApiError {
  kRejected,     // 401 or 403
  kUnavailable,  // not sent, no reply in time, or another status outside 2xx
  kBadReply,     // a 2xx reply whose body is unreadable, not JSON or lacks a field
};

struct ClientSession {
  std::string user_id;  // never empty
  std::string token;
  std::string refresh_token;
};

struct RefreshedSession {
  std::string token;
  std::string refresh_token;
};

// The platform's sign-in API paths below `signin_base_url`.
inline constexpr std::string_view kTicketPath = "/api/sso/ticket";
inline constexpr std::string_view kClientSessionPath = "/api/sso/client-session";
inline constexpr std::string_view kRefreshPath = "/api/auth/refresh";
inline constexpr std::string_view kLogoutPath = "/api/auth/logout";
inline constexpr std::size_t kMinTicketLength = 16;

// Classifies a reply and parses its body as one JSON value of any type.
std::expected<nlohmann::json, ApiError> read_json_reply(
    const std::expected<HttpReply, SendFailure>& reply);

// A hand-off ticket for the page's access token, sent exactly as given after
// "Bearer ".
std::expected<std::string, ApiError> mint_ticket(HttpClient& http, std::string_view access_token);
std::expected<ClientSession, ApiError> exchange_ticket(HttpClient& http, std::string_view ticket);
std::expected<RefreshedSession, ApiError> refresh_session(HttpClient& http,
                                                          std::string_view refresh_token);
// Ends the session everywhere; whatever happens is dropped.
void logout_everywhere(HttpClient& http, std::string_view refresh_token);

}  // namespace signin

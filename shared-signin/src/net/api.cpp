#include "shared_signin/net/api.h"

#include <array>

#include "shared_signin/url/handoff.h"

namespace signin {
namespace {

// Compact, keys in byte order (the object's std::map gives that), and no
// exception for text that is not UTF-8: such bytes cannot come from the
// page's JSON, and a replacement character is sent rather than failing.
std::string compact(const nlohmann::json& body) {
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<HttpReply, SendFailure> post(HttpClient& http, std::string_view path,
                                           const nlohmann::json& body,
                                           std::span<const HttpHeader> headers = {},
                                           bool read_body = true) {
  return http.post_json(signin_base_url() + std::string(path), compact(body), headers, read_body);
}

const std::string* string_member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

}  // namespace

std::expected<nlohmann::json, ApiError> read_json_reply(
    const std::expected<HttpReply, SendFailure>& reply) {
  if (!reply) return std::unexpected(ApiError::kUnavailable);
  if (reply->status == 401 || reply->status == 403) return std::unexpected(ApiError::kRejected);
  if (reply->status < 200 || reply->status > 299) return std::unexpected(ApiError::kUnavailable);
  if (!reply->body) return std::unexpected(ApiError::kBadReply);
  nlohmann::json value = nlohmann::json::parse(*reply->body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(ApiError::kBadReply);
  return value;
}

std::expected<std::string, ApiError> mint_ticket(HttpClient& http, std::string_view access_token) {
  const std::string authorization = "Bearer " + std::string(access_token);
  const std::array headers = {HttpHeader{"Authorization", authorization}};
  const auto reply =
      read_json_reply(post(http, kTicketPath, {{"panel", "kesto-desktop"}}, headers));
  if (!reply) return std::unexpected(reply.error());
  const std::string* ticket = string_member(*reply, "ticket");
  if (ticket == nullptr || ticket->size() < kMinTicketLength) {
    return std::unexpected(ApiError::kBadReply);
  }
  return *ticket;
}

std::expected<ClientSession, ApiError> exchange_ticket(HttpClient& http, std::string_view ticket) {
  const auto reply = read_json_reply(post(http, kClientSessionPath, {{"ticket", ticket}}));
  if (!reply) return std::unexpected(reply.error());
  const std::string* user_id = nullptr;
  if (reply->is_object()) {
    if (const auto user = reply->find("user"); user != reply->end()) {
      user_id = string_member(*user, "id");
    }
  }
  const std::string* token = string_member(*reply, "token");
  const std::string* refresh_token = string_member(*reply, "refreshToken");
  if (user_id == nullptr || user_id->empty() || token == nullptr || refresh_token == nullptr) {
    return std::unexpected(ApiError::kBadReply);
  }
  return ClientSession{*user_id, *token, *refresh_token};
}

std::expected<RefreshedSession, ApiError> refresh_session(HttpClient& http,
                                                          std::string_view refresh_token) {
  const auto reply = read_json_reply(post(http, kRefreshPath, {{"refreshToken", refresh_token}}));
  if (!reply) return std::unexpected(reply.error());
  const std::string* token = string_member(*reply, "token");
  const std::string* rotated = string_member(*reply, "refreshToken");
  if (token == nullptr || rotated == nullptr) return std::unexpected(ApiError::kBadReply);
  return RefreshedSession{*token, *rotated};
}

void logout_everywhere(HttpClient& http, std::string_view refresh_token) {
  (void)post(http, kLogoutPath, {{"everywhere", true}, {"refreshToken", refresh_token}}, {},
             /*read_body=*/false);
}

}  // namespace signin

#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace signin {

inline constexpr std::chrono::milliseconds kConnectTimeout{4000};
// From sending the request until the reply's status and headers are in.
inline constexpr std::chrono::milliseconds kHeadTimeout{8000};
// For the body, from the moment its reading starts.
inline constexpr std::chrono::milliseconds kBodyTimeout{8000};
inline constexpr std::string_view kUserAgent = "PelmoDesktop-Signin/0.1.0";
// The most of a reply body that is read. The largest valid reply holds a
// refresh token of at most 4 KiB, an access token and a user id: a few KiB,
// tens with the most generous access token. A body past this is no reply of
// the sign-in API, and holding it would only cost memory.
inline constexpr std::size_t kMaxReplyBody = 1 << 20;

struct HttpHeader {
  std::string_view name;
  std::string_view value;
};

// The reply of an exchange: its final status and, for a 2xx status, the whole
// body. The body is absent when it was not read (any other status) or could
// not be read completely within the body time-out.
struct HttpReply {
  long status = 0;
  std::optional<std::string> body;
};

// The request could not be sent, or no status arrived in time.
struct SendFailure {};

// True when `value` can stand in a header: no control character other than
// tab, and no DEL. Bytes of 0x80 and above pass.
bool is_sendable_header_value(std::string_view value);

// One HTTPS client: libcurl over OpenSSL, the system trust store, proxies from
// the environment, no cookie store, redirects followed only to https. It keeps
// its connection between the exchanges of one sign-in operation and no state
// beyond that.
class HttpClient {
 public:
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // POSTs `json` with Content-Type application/json and the extra headers.
  // A header value that cannot be sent stops the request before anything
  // goes out. Header values never reach any diagnostic output. With
  // `read_body` false the exchange ends once a 2xx head is in.
  std::expected<HttpReply, SendFailure> post_json(std::string_view url, std::string_view json,
                                                  std::span<const HttpHeader> extra_headers = {},
                                                  bool read_body = true);

 private:
  struct State;
  explicit HttpClient(std::unique_ptr<State> state);
  friend HttpClient signin_http_client();

  std::unique_ptr<State> state_;
};

// The sign-in client: connect 4 s, head 8 s, body 8 s, User-Agent
// "PelmoDesktop-Signin/0.1.0", Accept "*/*", at most 10 redirects. When these
// settings cannot be applied it falls back to the library's defaults with a
// 30 s time-out.
HttpClient signin_http_client();

}  // namespace signin

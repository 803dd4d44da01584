#include "shared_signin/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

namespace signin {
namespace {

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using MultiPtr = std::unique_ptr<CURLM, MultiCleanup>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;
using Clock = std::chrono::steady_clock;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Settings that hold in both the configured and the fallback client: a client
// that cannot keep them must not send anything.
bool apply_safety(CURL* easy) {
  return curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
         // The bodies carry refresh tokens: a redirect may not move them off TLS.
         curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
         // Authorization stays with the host it was meant for.
         curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L) == CURLE_OK &&
         // A proxy tunnel's own "200 Connection established" is no reply.
         curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
}

bool apply_sign_in_settings(CURL* easy) {
  return apply_safety(easy) &&
         curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                          static_cast<long>(kConnectTimeout.count())) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(kUserAgent).c_str()) == CURLE_OK;
}

bool apply_fallback_settings(CURL* easy) {
  return apply_safety(easy) && curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 30000L) == CURLE_OK;
}

// Where one exchange stands, shared with libcurl's callbacks.
struct Exchange {
  bool sending = false;
  Clock::time_point send_start;
  long block_status = 0;   // status line of the header block being read
  long final_status = 0;   // status of the last complete header block
  bool head_done = false;  // a 2xx head is in; the body is being read
  bool read_body = true;
  // The Content-Length of the header block being read, capped past the limit.
  std::size_t block_length = 0;
  Clock::time_point body_start;
  std::string body;
};

long parse_status_line(std::string_view line) {
  // "HTTP/1.1 200 OK", "HTTP/2 404"
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  long status = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    const char c = line[i];
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

// The length a Content-Length line announces, counted only up to just past
// kMaxReplyBody: all that matters is whether the body would fit. Nullopt for
// any other line, or a value that is no number.
std::optional<std::size_t> announced_length(std::string_view line) {
  constexpr std::string_view kName = "content-length:";
  if (line.size() < kName.size()) return std::nullopt;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    const char c = line[i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != kName[i]) return std::nullopt;
  }
  std::string_view value = line.substr(kName.size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' ||
                            value.back() == '\n')) {
    value.remove_suffix(1);
  }
  if (value.empty()) return std::nullopt;
  std::size_t length = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    length = std::min(length * 10 + static_cast<std::size_t>(c - '0'), kMaxReplyBody + 1);
  }
  return length;
}

int on_prereq(void* user, char*, char*, int, int) {
  auto* exchange = static_cast<Exchange*>(user);
  if (!exchange->sending) {
    exchange->sending = true;
    exchange->send_start = Clock::now();
  }
  return CURL_PREREQFUNC_OK;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    exchange->block_status = parse_status_line(line);
    exchange->block_length = 0;
    return length;
  }
  if (line != "\r\n" && line != "\n") {
    if (const auto announced = announced_length(line)) {
      exchange->block_length = std::max(exchange->block_length, *announced);
    }
    return length;
  }
  const long status = exchange->block_status;
  if (status >= 100 && status < 200) return length;  // an interim reply
  exchange->final_status = status;
  if (status >= 200 && status < 300) {
    exchange->head_done = true;
    exchange->body_start = Clock::now();
    // A body announced past the limit is not waited for: the exchange ends
    // here, and the body counts as unreadable.
    if (exchange->block_length > kMaxReplyBody) return 0;
    return exchange->read_body ? length : 0;
  }
  // A redirect is libcurl's to follow or to end the exchange with; any other
  // status is final, and its body is never read.
  if (status >= 300 && status < 400) return length;
  return 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (!exchange->head_done) return length;  // the body of a redirect
  // Found past the limit while reading: ends the exchange as unreadable.
  if (length > kMaxReplyBody - exchange->body.size()) return 0;
  try {
    exchange->body.append(data, length);
  } catch (...) {
    return 0;  // ends the exchange; the body then counts as unreadable
  }
  return length;
}

}  // namespace

struct HttpClient::State {
  EasyPtr easy;
  bool built = false;
  bool phase_deadlines = true;

  // The handle is built at the first request: most sign-in operations (the
  // state reads among them) never send one, and libcurl's start-up, OpenSSL
  // included, would be most of their cost.
  CURL* handle() {
    if (!built) {
      built = true;
      init_curl_once();
      easy.reset(curl_easy_init());
      if (easy && !apply_sign_in_settings(easy.get())) {
        curl_easy_reset(easy.get());
        phase_deadlines = false;  // the fallback has only libcurl's 30 s
        // Without its safety settings the handle must never be used.
        if (!apply_fallback_settings(easy.get())) easy.reset();
      }
    }
    return easy.get();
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
  CURL* easy = state_->handle();
  if (easy == nullptr) return std::unexpected(SendFailure{});

  SlistPtr headers;
  const auto add_header = [&](std::string line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)headers.release();
    headers.reset(grown);
    return true;
  };
  bool built = add_header("Content-Type: application/json") &&
               // No 100-continue round trip for the longer bodies.
               add_header("Expect:");
  for (const HttpHeader& header : extra_headers) {
    if (!is_sendable_header_value(header.value)) return std::unexpected(SendFailure{});
    // libcurl drops a header given as "Name:"; "Name;" sends it empty.
    std::string line(header.name);
    if (header.value.empty()) {
      line += ';';
    } else {
      line += ": ";
      line += header.value;
    }
    built = built && add_header(std::move(line));
  }
  if (!built) return std::unexpected(SendFailure{});

  Exchange exchange;
  exchange.read_body = read_body;
  const std::string url_text(url);
  const bool configured = curl_easy_setopt(easy, CURLOPT_URL, url_text.c_str()) == CURLE_OK &&
                          curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
                          curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                           static_cast<curl_off_t>(json.size())) == CURLE_OK &&
                          curl_easy_setopt(easy, CURLOPT_POSTFIELDS, json.data()) == CURLE_OK &&
                          curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
                          curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_prereq) == CURLE_OK &&
                          curl_easy_setopt(easy, CURLOPT_PREREQDATA, &exchange) == CURLE_OK &&
                          curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
                          curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
                          curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
                          curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
  // The handle must not keep pointers into this frame past the exchange.
  struct Detach {
    CURL* easy;
    ~Detach() {
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
      curl_easy_setopt(easy, CURLOPT_PREREQDATA, nullptr);
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
    }
  } detach{easy};
  if (!configured) return std::unexpected(SendFailure{});

  MultiPtr multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
    return std::unexpected(SendFailure{});
  }
  struct Remove {
    CURLM* multi;
    CURL* easy;
    ~Remove() { curl_multi_remove_handle(multi, easy); }
  } remove{multi.get(), easy};

  enum class Ended { kDone, kHeadTimeout, kBodyTimeout, kFailed };
  Ended ended = Ended::kDone;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      ended = Ended::kFailed;
      break;
    }
    if (running == 0) {
      int queued = 0;
      result = CURLE_RECV_ERROR;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      break;
    }
    const auto now = Clock::now();
    // Our own two phase deadlines: libcurl has only one for the whole transfer.
    std::optional<Clock::time_point> deadline;
    if (!state_->phase_deadlines) {
      // libcurl's own time-out ends the transfer.
    } else if (exchange.head_done) {
      deadline = exchange.body_start + kBodyTimeout;
    } else if (exchange.sending) {
      deadline = exchange.send_start + kHeadTimeout;
    }
    if (deadline && now >= *deadline) {
      ended = exchange.head_done ? Ended::kBodyTimeout : Ended::kHeadTimeout;
      break;
    }
    auto wait = std::chrono::milliseconds(200);
    if (deadline) {
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
    }
    if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr) !=
        CURLM_OK) {
      ended = Ended::kFailed;
      break;
    }
  }

  if (ended == Ended::kBodyTimeout) return HttpReply{exchange.final_status, std::nullopt};
  if (ended != Ended::kDone) return std::unexpected(SendFailure{});
  if (result == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) return HttpReply{status, std::move(exchange.body)};
    if (status == 0) return std::unexpected(SendFailure{});
    return HttpReply{status, std::nullopt};
  }
  // The exchange broke off after a final head: either the body of a 2xx
  // reply could not be read, or we ended it on a status whose body is unused.
  const long status = exchange.final_status;
  if (exchange.head_done || status >= 400) return HttpReply{status, std::nullopt};
  return std::unexpected(SendFailure{});
}

}  // namespace signin

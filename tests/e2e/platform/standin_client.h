// Drives the platform stand-in from C++ end-to-end tests (see tests/e2e/README.md).
//
//   auto standin = pelmo::e2e::Standin::from_env();
//   standin.script("/api/auth/refresh", {.status = 401}, {.times = 1});
//   standin.page("/app/t", "<script>fetch('/report', {method: 'POST', body: 'ok'})</script>");
//   ...run the program...
//   auto report = standin.next_report(std::chrono::seconds(20));  // nullopt: none in time
//   auto refreshes = standin.requests("/api/auth/refresh");
//
// A failure of the control API itself throws StandinError: that is a broken
// platform, not a test result. Every call makes its own connection, so a
// Standin may be used from any thread.
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmo::e2e {

class StandinError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the stand-in answers. Unset members keep the stand-in's defaults.
struct Reply {
  int status = 0;                        // 0: 200, or 302 with a redirect
  std::optional<nlohmann::json> json{};  // compact JSON body, Content-Type application/json
  std::optional<std::string> body{};     // raw body, used when json is unset
  std::string content_type{};            // overrides the body's default Content-Type
  std::vector<std::pair<std::string, std::string>> headers{};  // a name may repeat
  double delay_s = 0;                        // wait before sending the status line
  std::optional<std::size_t> stall_after{};  // send the head and this many body bytes,
  double stall_s = 0;                        // wait this long, then the rest, then close
  std::optional<std::string> redirect{};     // Location
  // A body of this many bytes, json/body first and filler after, made as it
  // is sent; with Content-Length, or chunked without it. The stand-in stops
  // when the client closes.
  std::optional<std::uint64_t> stream_bytes{};
  double stream_rate = 0;  // bytes a second; 0: as fast as the socket takes them
  bool chunked = false;
};

// Which requests a scripted reply answers, besides its path.
struct Match {
  std::string method{};  // empty: any
  std::string host{};    // empty: any; else the Host header without its port
  int times = 0;         // 0: every matching request; n: the next n, then the rule is gone
};

struct LoggedRequest {
  long seq = 0;
  std::string scheme;  // "https" or "http"
  int port = 0;        // the stand-in's port that received it
  std::string method;
  std::string host;  // the Host header without its port
  std::string path;
  std::string query;                                         // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  int reply_status = 0;    // 0 while the reply is not yet decided
  std::string reply_body;  // what the stand-in answered
  // Of a streamed reply, once its stream has ended: the body bytes sent, and
  // whether that was all of them (false: the client closed first).
  std::optional<std::uint64_t> reply_streamed;
  bool reply_stream_finished = false;

  // The first value of the header `name` (case-insensitive), if sent.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        return value;
      }
    }
    return std::nullopt;
  }
};

// One POST to /report from a page.
struct Report {
  long seq = 0;
  std::string host;  // the host the page posted to
  int port = 0;
  std::string origin;   // the Origin header, if any
  std::string referer;  // the Referer header, if any
  std::string body;
};

class Standin {
 public:
  explicit Standin(std::string address) : address_(std::move(address)) {
    while (!address_.empty() && address_.back() == '/') address_.pop_back();
  }

  // The stand-in of the current run; throws outside run-in-platform.
  static Standin from_env() {
    const char* address = std::getenv("PELMO_E2E_CONTROL");
    if (address == nullptr || *address == '\0') {
      throw StandinError(
          "PELMO_E2E_CONTROL is not set: end-to-end tests run only inside "
          "tests/e2e/platform/run-in-platform");
    }
    return Standin(address);
  }

  const std::string& address() const { return address_; }

  // Forgets every scripted reply, page, logged request and report. e2e-guard
  // does this before each test.
  void reset() const { call("POST", "/reset", nlohmann::json::object()); }

  // Rules are tried in the order they were added; the first that matches wins.
  void script(std::string_view path, const Reply& reply, const Match& match = {}) const {
    nlohmann::json args = {{"path", path}, {"reply", to_json(reply)}};
    if (!match.method.empty()) args["method"] = match.method;
    if (!match.host.empty()) args["host"] = match.host;
    if (match.times > 0) args["times"] = match.times;
    call("POST", "/script", args);
  }

  // Serves `html` for GET `path`, on every host or only on `host`.
  void page(std::string_view path, std::string_view html, std::string_view host = {}) const {
    nlohmann::json args = {{"path", path}, {"html", html}};
    if (!host.empty()) args["host"] = host;
    call("POST", "/page", args);
  }

  // The logged requests, oldest first; only those to `path` when given.
  std::vector<LoggedRequest> requests(std::string_view path = {}) const {
    std::string query;
    if (!path.empty()) query = "?path=" + escape(path);
    return to_requests(call("GET", "/log" + query, nullptr).body.at("requests"));
  }

  void clear_log() const { call("POST", "/log/clear", nlohmann::json::object()); }

  // Waits until at least `count` requests to `path` (empty: any) are logged.
  std::optional<std::vector<LoggedRequest>> wait_requests(std::string_view path, int count,
                                                          std::chrono::milliseconds timeout) const {
    nlohmann::json args = {{"path", path}, {"count", count}, {"timeout", seconds(timeout)}};
    auto answer = call("POST", "/log/wait", args, timeout, {200, 408});
    if (answer.status != 200) return std::nullopt;
    return to_requests(answer.body.at("requests"));
  }

  // Takes the oldest report not yet taken, waiting up to `timeout`.
  std::optional<Report> next_report(std::chrono::milliseconds timeout) const {
    nlohmann::json args = {{"timeout", seconds(timeout)}};
    auto answer = call("POST", "/reports/next", args, timeout, {200, 408});
    if (answer.status != 200) return std::nullopt;
    const auto& r = answer.body.at("report");
    return Report{r.at("seq").get<long>(),
                  r.at("host").get<std::string>(),
                  r.at("port").get<int>(),
                  r.at("origin").get<std::string>(),
                  r.at("referer").get<std::string>(),
                  r.at("body").get<std::string>()};
  }

 private:
  struct Answer {
    long status = 0;
    nlohmann::json body;
  };

  // On top of a wait asked of the stand-in, so a slow answer is not taken
  // for a dead stand-in.
  static constexpr std::chrono::milliseconds kHttpMargin{10'000};

  static double seconds(std::chrono::milliseconds d) {
    return static_cast<double>(d.count()) / 1000;
  }

  static nlohmann::json to_json(const Reply& reply) {
    nlohmann::json out = nlohmann::json::object();
    if (reply.status != 0) out["status"] = reply.status;
    if (reply.json) out["json"] = *reply.json;
    if (reply.body) out["body"] = *reply.body;
    if (!reply.content_type.empty()) out["content_type"] = reply.content_type;
    if (!reply.headers.empty()) {
      nlohmann::json headers = nlohmann::json::object();
      for (const auto& [name, value] : reply.headers) headers[name].push_back(value);
      out["headers"] = headers;
    }
    if (reply.delay_s > 0) out["delay"] = reply.delay_s;
    if (reply.stall_after) {
      out["stall_after"] = *reply.stall_after;
      out["stall_seconds"] = reply.stall_s;
    }
    if (reply.redirect) out["redirect"] = *reply.redirect;
    if (reply.stream_bytes) {
      out["stream_bytes"] = *reply.stream_bytes;
      out["stream_rate"] = reply.stream_rate;
      out["chunked"] = reply.chunked;
    }
    return out;
  }

  static std::vector<LoggedRequest> to_requests(const nlohmann::json& entries) {
    std::vector<LoggedRequest> out;
    for (const auto& e : entries) {
      LoggedRequest r;
      r.seq = e.at("seq").get<long>();
      r.scheme = e.at("scheme").get<std::string>();
      r.port = e.at("port").get<int>();
      r.method = e.at("method").get<std::string>();
      r.host = e.at("host").get<std::string>();
      r.path = e.at("path").get<std::string>();
      r.query = e.at("query").get<std::string>();
      for (const auto& h : e.at("headers")) {
        r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
      }
      r.body = e.at("body").get<std::string>();
      if (e.contains("reply")) {
        r.reply_status = e["reply"].at("status").get<int>();
        r.reply_body = e["reply"].at("body").get<std::string>();
        if (e["reply"].contains("streamed")) {
          r.reply_streamed = e["reply"]["streamed"].get<std::uint64_t>();
          r.reply_stream_finished = e["reply"].at("stream_finished").get<bool>();
        }
      }
      out.push_back(std::move(r));
    }
    return out;
  }

  static std::string escape(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
        out += static_cast<char>(c);
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
    return out;
  }

  static std::size_t collect(char* data, std::size_t size, std::size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
  }

  Answer call(const char* method, const std::string& path, const nlohmann::json& args,
              std::chrono::milliseconds wait = {},
              std::initializer_list<long> accept = {200}) const {
    const std::string url = address_ + path;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
    if (!curl || !headers) throw StandinError("cannot make a libcurl handle");
    const std::string payload = args.is_null() ? std::string() : args.dump();
    std::string received;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method);
    if (!args.is_null()) {
      curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
      curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    }
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS,
                     static_cast<long>((wait + kHttpMargin).count()));
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");  // the stand-in is on loopback
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Standin::collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &received);
    const CURLcode code = curl_easy_perform(curl.get());
    if (code != CURLE_OK) {
      throw StandinError("the stand-in's control API at " + address_ +
                         " is unreachable: " + curl_easy_strerror(code));
    }
    Answer answer;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = nlohmann::json::parse(received, nullptr, false);
    if (answer.body.is_discarded()) {
      throw StandinError(std::string(method) + " " + path + ": the answer is not JSON");
    }
    for (long ok : accept) {
      if (answer.status == ok) return answer;
    }
    throw StandinError(std::string(method) + " " + path + ": " + std::to_string(answer.status) +
                       " " + answer.body.value("error", std::string()));
  }

  std::string address_;
};

}  // namespace pelmo::e2e

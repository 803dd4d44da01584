// HTTPS from the program's side of the platform: libcurl with its default
// verification against the system bundle reaches the stand-in on every test
// host, and the stand-in answers as scripted and logs what it got.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "standin_client.h"

namespace {

using namespace std::chrono_literals;
using pelmo::e2e::Match;
using pelmo::e2e::Reply;
using pelmo::e2e::Standin;

struct Exchange {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::vector<std::string> headers;  // "Name: value" lines of the final reply
  long verify_result = -1;

  bool has_header(const std::string& line) const {
    for (const auto& h : headers) {
      if (h == line) return true;
    }
    return false;
  }
};

struct Request {
  std::string url{};
  std::string method = "POST";
  std::string body = "{}";
  long timeout_ms = 10'000;
  bool follow = false;
  std::string ca_file{};  // empty: libcurl's default, the system bundle
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<Exchange*>(sink)->body.append(data, size * count);
  return size * count;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* sink) {
  auto* exchange = static_cast<Exchange*>(sink);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A new status line starts the headers of the next reply of a redirect.
  if (line.starts_with("HTTP/")) exchange->headers.clear();
  if (!line.empty()) exchange->headers.push_back(line);
  return size * count;
}

// Only what the test names is set: no verification flag is touched, so the
// certificate check is libcurl's default one.
Exchange perform(const Request& request) {
  Exchange exchange;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
  if (!curl || !headers) {
    exchange.code = CURLE_FAILED_INIT;
    return exchange;
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, request.url.c_str());
  if (request.method == "POST") {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  }
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, request.timeout_ms);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, request.follow ? 1L : 0L);
  if (!request.ca_file.empty())
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &collect_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &exchange);
  exchange.code = curl_easy_perform(curl.get());
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &exchange.status);
  curl_easy_getinfo(curl.get(), CURLINFO_SSL_VERIFYRESULT, &exchange.verify_result);
  return exchange;
}

class HttpsSmoke : public ::testing::Test {
 protected:
  // e2e-guard resets the stand-in once per program; each case here needs it
  // fresh.
  void SetUp() override { standin.reset(); }
  Standin standin = Standin::from_env();
};

TEST_F(HttpsSmoke, RefreshReachesTheStandinOverVerifiedTls) {
  const std::string sent = R"({"refreshToken":"r-0123456789abcdef"})";
  auto exchange = perform({.url = "https://app.pelmo.ir/api/auth/refresh", .body = sent});

  ASSERT_EQ(exchange.code, CURLE_OK) << curl_easy_strerror(exchange.code);
  EXPECT_EQ(exchange.verify_result, 0);
  ASSERT_EQ(exchange.status, 200);
  auto reply = nlohmann::json::parse(exchange.body);
  EXPECT_TRUE(reply.at("token").is_string());
  EXPECT_GE(reply.at("refreshToken").get<std::string>().size(), 16u);

  auto logged = standin.requests("/api/auth/refresh");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].scheme, "https");
  EXPECT_EQ(logged[0].port, 443);
  EXPECT_EQ(logged[0].method, "POST");
  EXPECT_EQ(logged[0].host, "app.pelmo.ir");
  EXPECT_EQ(logged[0].body, sent);
  EXPECT_EQ(logged[0].header("content-type"), "application/json");
  EXPECT_EQ(logged[0].reply_status, 200);
  EXPECT_EQ(logged[0].reply_body, exchange.body);
}

// Every address a test may use resolves to the stand-in and passes the
// certificate check; the hand-off page answers on each.
TEST_F(HttpsSmoke, EveryTestHostAndPortIsServedAndTrusted) {
  struct Case {
    std::string origin;
    std::string scheme;
    int port;
    std::string host;
  };
  const Case cases[] = {
      {"https://app.pelmo.ir", "https", 443, "app.pelmo.ir"},
      {"https://www.pelmo.ir", "https", 443, "www.pelmo.ir"},
      {"https://pelmo.ir", "https", 443, "pelmo.ir"},
      {"https://deep.sub.pelmo.ir", "https", 443, "deep.sub.pelmo.ir"},
      {"https://foreign.example", "https", 443, "foreign.example"},
      {"https://localhost", "https", 443, "localhost"},
      {"https://127.0.0.1", "https", 443, "127.0.0.1"},
      {"https://app.pelmo.ir:8443", "https", 8443, "app.pelmo.ir"},
      {"http://app.pelmo.ir", "http", 80, "app.pelmo.ir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    standin.clear_log();
    auto exchange =
        perform({.url = c.origin + "/api/sso/session?ticket=t-1&next=%2Fapp%2Fx", .method = "GET"});
    ASSERT_EQ(exchange.code, CURLE_OK) << curl_easy_strerror(exchange.code);
    EXPECT_EQ(exchange.status, 302);
    EXPECT_TRUE(exchange.has_header("Location: /app/x"));
    EXPECT_TRUE(exchange.has_header(
        "Set-Cookie: pelmo_session=s-t-1; Path=/; Secure; HttpOnly; SameSite=Lax"));
    auto logged = standin.requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].scheme, c.scheme);
    EXPECT_EQ(logged[0].port, c.port);
    EXPECT_EQ(logged[0].host, c.host);
    EXPECT_EQ(logged[0].query, "ticket=t-1&next=%2Fapp%2Fx");
  }
}

// Without the run's CA the same server is refused: the checks above pass
// because the bundle trusts the CA, not because nothing is checked.
TEST_F(HttpsSmoke, ABundleWithoutThePlatformCaRefusesTheServer) {
  const char* tmp = std::getenv("PELMO_E2E_TMP");
  ASSERT_NE(tmp, nullptr);
  const std::string other_bundle = std::string(tmp) + "/other-ca.pem";
  {
    // The system bundle's first certificate is a public root, never ours.
    std::ifstream system_bundle("/etc/ssl/certs/ca-certificates.crt");
    std::ofstream out(other_bundle);
    std::string line;
    while (std::getline(system_bundle, line)) {
      out << line << '\n';
      if (line == "-----END CERTIFICATE-----") break;
    }
  }
  auto exchange =
      perform({.url = "https://app.pelmo.ir/api/auth/refresh", .ca_file = other_bundle});
  std::remove(other_bundle.c_str());
  EXPECT_EQ(exchange.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(exchange.code);
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(HttpsSmoke, ScriptedRepliesAreServedAsWritten) {
  struct Case {
    const char* name;
    Reply reply;
    long status;
    std::string body;
    std::vector<std::string> headers;
  };
  const Case cases[] = {
      {"status and json",
       {.status = 401, .json = nlohmann::json{{"error", "no"}}},
       401,
       R"({"error":"no"})",
       {"Content-Type: application/json"}},
      {"raw body",
       {.body = "<html>x</html>", .content_type = "text/html"},
       200,
       "<html>x</html>",
       {"Content-Type: text/html"}},
      {"extra headers",
       {.status = 204, .headers = {{"X-One", "1"}, {"X-One", "2"}}},
       204,
       "",
       {"X-One: 1", "X-One: 2"}},
      // After a 302 the client asks again with GET, as browsers do.
      {"redirect, followed", {.redirect = "/app/landed"}, 200, "landed", {}},
      {"redirect with status, followed",
       {.status = 307, .redirect = "https://www.pelmo.ir/api/auth/logout"},
       200,
       "{}",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin.reset();
    standin.script("/api/auth/refresh", c.reply);
    standin.page("/app/landed", "landed");
    auto exchange = perform({.url = "https://app.pelmo.ir/api/auth/refresh", .follow = true});
    ASSERT_EQ(exchange.code, CURLE_OK) << curl_easy_strerror(exchange.code);
    EXPECT_EQ(exchange.status, c.status);
    EXPECT_EQ(exchange.body, c.body);
    for (const auto& h : c.headers) EXPECT_TRUE(exchange.has_header(h)) << h;
  }
}

TEST_F(HttpsSmoke, RulesMatchByMethodHostAndCountInOrder) {
  standin.script("/api/auth/refresh", {.status = 500}, {.times = 2});
  standin.script("/api/auth/refresh", {.status = 403}, {.host = "www.pelmo.ir"});
  standin.script("/api/auth/refresh", {.status = 418}, {.method = "PUT"});

  const std::string app = "https://app.pelmo.ir/api/auth/refresh";
  const std::string www = "https://www.pelmo.ir/api/auth/refresh";
  EXPECT_EQ(perform({.url = app}).status, 500);
  EXPECT_EQ(perform({.url = www}).status, 500);
  EXPECT_EQ(perform({.url = app}).status, 200);  // the two are used up: the default
  EXPECT_EQ(perform({.url = www}).status, 403);
  EXPECT_EQ(perform({.url = app, .method = "GET"}).status, 405);
  EXPECT_EQ(standin.requests("/api/auth/refresh").size(), 5u);
}

// The time-out cases of a client: a reply whose head is late, and one whose
// body stalls after its head.
TEST_F(HttpsSmoke, DelaysAndStallsHoldTheReplyBack) {
  standin.script("/api/auth/refresh", {.json = nlohmann::json{{"token", "t"}}, .delay_s = 5},
                 {.times = 1});
  auto late = perform({.url = "https://app.pelmo.ir/api/auth/refresh", .timeout_ms = 1000});
  EXPECT_EQ(late.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(late.status, 0);                                       // no head arrived
  ASSERT_TRUE(standin.wait_requests("/api/auth/refresh", 1, 5s));  // logged all the same

  standin.script("/api/auth/refresh",
                 {.json = nlohmann::json{{"token", "t"}}, .stall_after = 3, .stall_s = 5},
                 {.times = 1});
  auto stalled = perform({.url = "https://app.pelmo.ir/api/auth/refresh", .timeout_ms = 1000});
  EXPECT_EQ(stalled.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(stalled.status, 200);
  EXPECT_EQ(stalled.body, R"({"t)");

  standin.script("/api/auth/refresh",
                 {.json = nlohmann::json{{"token", "t"}}, .stall_after = 3, .stall_s = 0.2},
                 {.times = 1});
  auto slow = perform({.url = "https://app.pelmo.ir/api/auth/refresh"});
  EXPECT_EQ(slow.code, CURLE_OK);
  EXPECT_EQ(slow.body, R"({"token":"t"})");
}

}  // namespace

// The four sign-in requests against the platform stand-in over real TLS.
#include "shared_signin/net/api.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "signin_e2e_support.h"
#include "standin_client.h"

namespace signin_e2e {
namespace {

using pelmo::e2e::Match;
using pelmo::e2e::Reply;
using signin::ApiError;
using json = nlohmann::json;

// The slash, plus and equals sign have a purpose: the logged bodies must show them unchanged
// inside the JSON string.
const std::string kRefresh = "refresh-token-0001/+=";

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override { standin_.reset(); }

  pelmo::e2e::Standin standin_ = pelmo::e2e::Standin::from_env();
  signin::HttpClient http_ = signin::signin_http_client();
};

// Each classified request, as a function giving only its error kind.
struct Request {
  const char* name;
  // Must be the path that call posts to: replies are scripted for it and the log is filtered by
  // it.
  const char* path;
  // An empty optional means the request succeeded, so comparing the result with an ApiError also
  // fails on an unexpected success.
  std::function<std::optional<ApiError>(signin::HttpClient&)> call;
};

// Logout has no row because its outcome is dropped, which leaves no error kind to compare.
const Request kRequests[] = {
    {"mint", "/api/sso/ticket",
     [](signin::HttpClient& http) -> std::optional<ApiError> {
       const auto r = signin::mint_ticket(http, "access-1");
       // Wrapping the error gives both branches one type, since nullopt converts to
       // std::optional<ApiError> but not to a bare ApiError.
       return r ? std::nullopt : std::optional(r.error());
     }},
    {"exchange", "/api/sso/client-session",
     [](signin::HttpClient& http) -> std::optional<ApiError> {
       const auto r = signin::exchange_ticket(http, "ticket-0123456789");
       return r ? std::nullopt : std::optional(r.error());
     }},
    {"refresh", "/api/auth/refresh",
     [](signin::HttpClient& http) -> std::optional<ApiError> {
       const auto r = signin::refresh_session(http, kRefresh);
       return r ? std::nullopt : std::optional(r.error());
     }},
};

// Holds for all four requests. Authorization is left to the caller because only the mint request
// carries it. Comparing with nullopt asks for a missing header, not an empty one.
void expect_common_headers(const pelmo::e2e::LoggedRequest& request) {
  EXPECT_EQ(request.scheme, "https");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.host, "app.pelmo.ir");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), "PelmoDesktop-Signin/0.1.0");
  EXPECT_EQ(request.header("Accept"), "*/*");
  EXPECT_EQ(request.header("Cookie"), std::nullopt);
}

TEST_F(ApiTest, ExactBodiesAndHeaders) {
  const auto ticket = signin::mint_ticket(http_, " access token ");
  ASSERT_TRUE(ticket);
  // The stand-in numbers its tickets across the whole run.
  EXPECT_TRUE(ticket->starts_with("e2e-ticket-")) << *ticket;
  // Not the ticket minted above. Its slash, plus and equals sign must turn up unescaped in the
  // logged body.
  const auto session = signin::exchange_ticket(http_, "ticket/with+odd=bytes");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user_id, "u1");
  EXPECT_EQ(session->token, "t");
  const auto refreshed = signin::refresh_session(http_, kRefresh);
  ASSERT_TRUE(refreshed);
  EXPECT_TRUE(refreshed->token.starts_with("e2e-access-"));
  EXPECT_TRUE(refreshed->refresh_token.starts_with("e2e-refresh-"));
  signin::logout_everywhere(http_, kRefresh);

  const auto log = standin_.requests();
  // An ASSERT, because the indexes 0 to 3 below would run past the end of a shorter log. They
  // follow the order of the calls above.
  ASSERT_EQ(log.size(), 4u);
  for (const auto& request : log) expect_common_headers(request);
  EXPECT_EQ(log[0].path, "/api/sso/ticket");
  EXPECT_EQ(log[0].body, R"({"panel":"kesto-desktop"})");
  // Exactly as given, spaces included.
  EXPECT_EQ(log[0].header("Authorization"), "Bearer  access token ");
  EXPECT_EQ(log[1].path, "/api/sso/client-session");
  EXPECT_EQ(log[1].body, R"({"ticket":"ticket/with+odd=bytes"})");
  EXPECT_EQ(log[2].path, "/api/auth/refresh");
  EXPECT_EQ(log[2].body, R"({"refreshToken":"refresh-token-0001/+="})");
  EXPECT_EQ(log[3].path, "/api/auth/logout");
  // Bodies are compared as text, so the order of the members and the absence of blanks count too.
  EXPECT_EQ(log[3].body, R"({"everywhere":true,"refreshToken":"refresh-token-0001/+="})");
  // Starts at 1 because entry 0 is the mint request, the one that does carry the access token.
  for (std::size_t i = 1; i < log.size(); ++i) {
    EXPECT_EQ(log[i].header("Authorization"), std::nullopt) << log[i].path;
  }
}

// libcurl writes nothing on its own unless asked; the token must not show in
// anything this process writes, whatever happens to the request.
TEST_F(ApiTest, AccessTokenNeverInOutput) {
  const std::string token = "secret-access-token-4711";
  const fs::path capture = fresh_dir("capture") / "output";
  const int file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  // Copies of the real streams, kept so that they can be put back. Redirecting the descriptors
  // also catches what a C library writes directly, which swapping the buffer of std::cout would
  // miss.
  const int saved_out = ::dup(1), saved_err = ::dup(2);
  ::dup2(file, 1);
  ::dup2(file, 2);
  standin_.script("/api/sso/ticket", {.status = 401}, {.times = 1});
  const auto rejected = signin::mint_ticket(http_, token);
  const auto accepted = signin::mint_ticket(http_, token);
  ::fflush(nullptr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  ::close(file);
  // Checked only after the streams are restored; a failure message printed earlier would land in
  // the capture file.
  EXPECT_EQ(rejected.error(), ApiError::kRejected);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(read_text(capture).find(token), std::string::npos);
  // Two logged requests show that the token really was in use, so the search above did not pass
  // merely because nothing was sent.
  EXPECT_EQ(standin_.requests("/api/sso/ticket").size(), 2u);
}

// Runs 9 replies against 3 requests, 27 in all. The 401 reply carries a 16-character ticket, long
// enough for the mint request to accept, so the status has to win over the body.
TEST_F(ApiTest, StatusClasses) {
  struct Case {
    const char* name;
    Reply reply;
    ApiError expected;
  } cases[] = {
      {"401", {.status = 401, .json = json{{"ticket", "0123456789abcdef"}}}, ApiError::kRejected},
      {"403", {.status = 403, .body = "no"}, ApiError::kRejected},
      {"404", {.status = 404}, ApiError::kUnavailable},
      {"500", {.status = 500, .json = json::object()}, ApiError::kUnavailable},
      {"redirect to a 404", {.redirect = "/nowhere"}, ApiError::kUnavailable},
      {"200 with HTML",
       {.body = "<html><body>hi</body></html>", .content_type = "text/html"},
       ApiError::kBadReply},
      {"200 with an array", {.json = json::array({1, 2})}, ApiError::kBadReply},
      {"200 without the members", {.json = json{{"other", 1}}}, ApiError::kBadReply},
      {"200 with an empty body", {.body = ""}, ApiError::kBadReply},
  };
  for (const auto& request : kRequests) {
    for (const auto& c : cases) {
      // One use per script, so a reply cannot linger into the next case.
      standin_.script(request.path, c.reply, {.times = 1});
      EXPECT_EQ(request.call(http_), c.expected) << request.name << ": " << c.name;
    }
  }
}

TEST_F(ApiTest, ReplyFieldRules) {
  const auto mint_with = [&](const json& body) {
    standin_.script("/api/sso/ticket", {.json = body}, {.times = 1});
    return signin::mint_ticket(http_, "access");
  };
  // The shortest ticket accepted has 16 characters: 15 give kBadReply, 16 come back unchanged.
  EXPECT_EQ(mint_with({{"ticket", std::string(15, 't')}}).error(), ApiError::kBadReply);
  EXPECT_EQ(mint_with({{"ticket", std::string(16, 't')}}), std::string(16, 't'));
  // Nineteen digits would be long enough as text, but a number is refused where a string is
  // required.
  EXPECT_EQ(mint_with({{"ticket", 1234567890123456789}}).error(), ApiError::kBadReply);

  const auto exchange_with = [&](const json& body) {
    standin_.script("/api/sso/client-session", {.json = body}, {.times = 1});
    return signin::exchange_ticket(http_, "ticket-0123456789");
  };
  // Empty token strings are accepted here, while an empty user id is refused below. The extra
  // member "name" does no harm.
  const auto empty_tokens =
      exchange_with({{"user", {{"id", "u7"}, {"name", "x"}}}, {"token", ""}, {"refreshToken", ""}});
  ASSERT_TRUE(empty_tokens);
  EXPECT_EQ(empty_tokens->user_id, "u7");
  EXPECT_EQ(empty_tokens->token, "");
  EXPECT_EQ(empty_tokens->refresh_token, "");
  // Each body has one flaw: an empty id, a numeric id, a user that is not an object, no user, no
  // token, and a null refreshToken.
  const json bad_sessions[] = {
      {{"user", {{"id", ""}}}, {"token", "t"}, {"refreshToken", "r"}},
      {{"user", {{"id", 7}}}, {"token", "t"}, {"refreshToken", "r"}},
      {{"user", "u7"}, {"token", "t"}, {"refreshToken", "r"}},
      {{"token", "t"}, {"refreshToken", "r"}},
      {{"user", {{"id", "u7"}}}, {"refreshToken", "r"}},
      {{"user", {{"id", "u7"}}}, {"token", "t"}, {"refreshToken", nullptr}},
  };
  for (const auto& body : bad_sessions) {
    EXPECT_EQ(exchange_with(body).error(), ApiError::kBadReply) << body.dump();
  }

  const auto refresh_with = [&](const json& body) {
    standin_.script("/api/auth/refresh", {.json = body}, {.times = 1});
    return signin::refresh_session(http_, kRefresh);
  };
  // Both members must be present, but either may be empty.
  EXPECT_TRUE(refresh_with({{"token", ""}, {"refreshToken", ""}}));
  EXPECT_EQ(refresh_with({{"token", "t"}}).error(), ApiError::kBadReply);
  EXPECT_EQ(refresh_with({{"refreshToken", "r"}}).error(), ApiError::kBadReply);
}

// The reply would come after 14 s, so the client's own limit of about 8 s has to end the wait.
TEST_F(ApiTest, HeadStallIsUnavailableAfterEightSeconds) {
  standin_.script("/api/auth/refresh",
                  {.json = json{{"token", "t"}, {"refreshToken", "r"}}, .delay_s = 14});
  const auto start = Clock::now();
  const auto result = signin::refresh_session(http_, kRefresh);
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(result.error(), ApiError::kUnavailable);
  // The lower bound shows that the client really waited instead of failing at once. The upper one
  // lies below 14 s, so the late reply cannot have ended the call.
  EXPECT_GE(elapsed, 7500ms);
  EXPECT_LT(elapsed, 11s);
}

// Here the head arrives and the body stops after its first few bytes. That makes the error
// kBadReply, where a missing head gives kUnavailable.
TEST_F(ApiTest, BodyStallIsBadReplyAfterEightSeconds) {
  standin_.script(
      "/api/auth/refresh",
      {.json = json{{"token", "t"}, {"refreshToken", "r"}}, .stall_after = 3, .stall_s = 14});
  const auto start = Clock::now();
  const auto result = signin::refresh_session(http_, kRefresh);
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(result.error(), ApiError::kBadReply);
  EXPECT_GE(elapsed, 7500ms);
  EXPECT_LT(elapsed, 11s);
}

// This process's peak resident size so far, in bytes.
std::uint64_t peak_rss() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // Skips the six characters of the label. The kernel gives the figure in kB, hence the factor:
    // 5000 kB becomes 5,120,000 bytes. stoull passes over the leading blanks and stops at the
    // unit.
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// A body that a broken proxy or a hostile server sends on and on: announced,
// or chunked with no end in sight. Throttled so that a client without a bound
// keeps a few hundred MiB before its body time-out, not the whole stream.
constexpr std::uint64_t kEndless = 3ull << 30;
// This is 32 MiB a second, at which the 3 GiB would take 96 s, far beyond the 3 s allowed below.
constexpr double kEndlessRate = 32 << 20;

TEST_F(ApiTest, EndlessBodyEndsAtTheLimit) {
  // The peak can only rise, so one comparison at the end covers all six rounds and the subtraction
  // cannot wrap.
  const std::uint64_t peak_before = peak_rss();
  for (const auto& request : kRequests) {
    for (const bool chunked : {false, true}) {
      const std::string name = std::string(request.name) + (chunked ? " chunked" : " announced");
      standin_.script(request.path,
                      {.body = R"({"token":")",
                       .content_type = "application/json",
                       .stream_bytes = kEndless,
                       .stream_rate = kEndlessRate,
                       .chunked = chunked},
                      {.times = 1});
      const auto start = Clock::now();
      EXPECT_EQ(request.call(http_), ApiError::kBadReply) << name;
      EXPECT_LT(Clock::now() - start, 3s) << name;
      // The client hung up; the stand-in noticed and stopped.
      std::optional<pelmo::e2e::LoggedRequest> logged;
      for (const auto until = Clock::now() + 10s; !logged && Clock::now() < until;) {
        const auto log = standin_.requests(request.path);
        if (!log.empty() && log.back().reply_streamed) {
          logged = log.back();
        } else {
          std::this_thread::sleep_for(20ms);
        }
      }
      ASSERT_TRUE(logged) << name << ": the stream did not end";
      EXPECT_FALSE(logged->reply_stream_finished) << name;
      EXPECT_LT(*logged->reply_streamed, 16u << 20) << name;
      // Without this, log.back() in the next round could still be this round's entry and end the
      // polling too early.
      standin_.clear_log();
    }
  }
  EXPECT_LT(peak_rss() - peak_before, 8u << 20);
}

// Pins the limit to the byte: kMaxReplyBody is read, one more is refused. An announced length can
// be judged in advance, a chunked body only by counting, so both forms are tried.
TEST_F(ApiTest, BodyUpToTheLimitIsRead) {
  const std::string reply = R"({"token":"t","refreshToken":"r"})";
  for (const bool chunked : {false, true}) {
    for (const std::size_t size : {signin::kMaxReplyBody, signin::kMaxReplyBody + 1}) {
      // Trailing blanks keep it one JSON value of exactly `size` bytes.
      std::string body = reply + std::string(size - reply.size(), ' ');
      standin_.script("/api/auth/refresh",
                      {.body = body,
                       .content_type = "application/json",
                       .stream_bytes = size,
                       .chunked = chunked},
                      {.times = 1});
      const auto refreshed = signin::refresh_session(http_, kRefresh);
      if (size <= signin::kMaxReplyBody) {
        ASSERT_TRUE(refreshed) << size << (chunked ? " chunked" : "");
        EXPECT_EQ(refreshed->refresh_token, "r");
      } else {
        // The JSON is still valid at this size, so only the length can be the cause of the
        // refusal.
        ASSERT_FALSE(refreshed) << size << (chunked ? " chunked" : "");
        EXPECT_EQ(refreshed.error(), ApiError::kBadReply);
      }
    }
  }
}

// A 307 asks the client to repeat the POST with its body, which would carry the refresh token over
// plain HTTP. The log must therefore hold no request but https ones.
TEST_F(ApiTest, RedirectToHttpIsRefused) {
  standin_.script("/api/auth/refresh",
                  {.status = 307, .redirect = "http://app.pelmo.ir/api/auth/refresh"});
  EXPECT_EQ(signin::refresh_session(http_, kRefresh).error(), ApiError::kUnavailable);
  for (const auto& request : standin_.requests()) {
    EXPECT_EQ(request.scheme, "https") << request.path;
  }
}

TEST_F(ApiTest, AuthorizationStaysWithItsHost) {
  standin_.script("/api/sso/ticket",
                  {.status = 307, .redirect = "https://www.pelmo.ir/api/sso/ticket"},
                  {.host = "app.pelmo.ir"});
  const auto ticket = signin::mint_ticket(http_, "access-2");
  ASSERT_TRUE(ticket);
  const auto log = standin_.requests("/api/sso/ticket");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].host, "app.pelmo.ir");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer access-2");
  EXPECT_EQ(log[1].host, "www.pelmo.ir");
  EXPECT_EQ(log[1].header("Authorization"), std::nullopt);
}

TEST_F(ApiTest, AccessTokenWithControlCharacterIsNotSent) {
  // The middle token needs its length of 7 spelled out, as a plain literal would end at the zero
  // byte after "abc".
  const std::string tokens[] = {"abc\r\nX-Injected: 1", std::string("abc\0def", 7), "abc\x7F"};
  for (const std::string& token : tokens) {
    EXPECT_EQ(signin::mint_ticket(http_, token).error(), ApiError::kUnavailable);
  }
  // kUnavailable would also fit a failed connection; the empty log shows that nothing was sent.
  EXPECT_TRUE(standin_.requests().empty());
  // Tab and bytes above 0x7F go out as they are.
  EXPECT_TRUE(signin::mint_ticket(http_, "a\tb\xC3\xA9"));
  const auto log = standin_.requests("/api/sso/ticket");
  ASSERT_EQ(log.size(), 1u);
}

TEST_F(ApiTest, LogoutOutcomeIsDropped) {
  standin_.script("/api/auth/logout", {.status = 500}, {.times = 1});
  signin::logout_everywhere(http_, kRefresh);
  standin_.script("/api/auth/logout", {.status = 401}, {.times = 1});
  signin::logout_everywhere(http_, kRefresh);
  // One entry per call, so neither the 500 nor the 401 led to a second attempt.
  EXPECT_EQ(standin_.requests("/api/auth/logout").size(), 2u);
}

}  // namespace
}  // namespace signin_e2e

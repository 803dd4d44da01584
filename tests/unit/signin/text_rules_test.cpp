// The pure text rules of the sign-in library: return path, percent-encoding,
// hand-off address, locale tag, header values and the error words.
#include <gtest/gtest.h>

#include <string>

#include "shared_signin/locale_tag.h"
#include "shared_signin/net/http_client.h"
#include "shared_signin/signin_error.h"
#include "shared_signin/url/handoff.h"
#include "weburl/url.h"

namespace signin {
namespace {

TEST(SigninBaseUrl, IsHttpsOnTheApplicationHost) {
  EXPECT_EQ(signin_base_url(), "https://app.pelmo.ir");
}

TEST(SanitizeNextPath, Table) {
  struct Case {
    const char* input;
    const char* path;
  } cases[] = {
      {"https://app.pelmo.ir/app/crypto-wallet?standalone=1&sv=1.0.0.15",
       "/app/crypto-wallet?standalone=1&sv=1.0.0.15"},
      {"https://h.example/app/x?y=1", "/app/x?y=1"},
      {"https://h.example", "/"},
      {"https://h.example?x=1", "/?x=1"},
      {"https://h.example#f", "/#f"},
      {"https://h.example///a/b", "/a/b"},
      {"//evil.example/x", "/evil.example/x"},
      {"", "/"},
      {"   \t\n", "/"},
      {"  https://h.example/p  ", "/p"},
      {"https://a://b/c", "/b/c"},  // the host ends at the first "/" after the cut
      {"x/y", "/y"},
      {"/already/a/path", "/already/a/path"},
      {"?q", "/?q"},
      {"h.example", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_next_path(c.input), c.path) << c.input;
}

// A return path that a URL parser resolves, against the application host,
// to another origin is an open redirect from the platform's hand-off page:
// backslashes count as slashes and tabs and line breaks are dropped, so
// "/\evil.example" and "/<tab>/evil.example" name a host. Such paths become
// "/". Every result is checked with our own WHATWG URL parser.
TEST(SanitizeNextPath, NeverLeavesTheApplicationOrigin) {
  struct Case {
    const char* input;
    const char* path;
  } cases[] = {
      {"https://app.pelmo.ir/\\evil.example/x", "/"},
      {"https://app.pelmo.ir/\\\\evil.example/x", "/"},
      {"https://app.pelmo.ir/\t/evil.example/x", "/"},
      {"https://app.pelmo.ir/\n/evil.example/x", "/"},
      {"https://app.pelmo.ir/\r\n\\evil.example", "/"},
      {"https://app.pelmo.ir//\t/evil.example/x", "/"},
      {"https://app.pelmo.ir/\t\\evil.example/x", "/"},
      {"https://app.pelmo.ir/\\/evil.example", "/"},
      {"https://app.pelmo.ir/\\app.pelmo.ir:8443/x", "/"},  // another port is another origin
      {"/\\evil.example/x", "/"},
      {"?q#/\\evil", "/?q#/\\evil"},  // behind the query the backslash names nothing
      {"https://app.pelmo.ir/a\\b", "/a\\b"},
      {"https://app.pelmo.ir/a/\t/b", "/a/\t/b"},
      {"https://app.pelmo.ir/%5C%5Cevil.example", "/%5C%5Cevil.example"},
      {"https://app.pelmo.ir/app/crypto-wallet?standalone=1&sv=1.0.0.15",
       "/app/crypto-wallet?standalone=1&sv=1.0.0.15"},
  };
  const auto base = weburl::Url::parse(signin_base_url() + "/");
  ASSERT_TRUE(base);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string path = sanitize_next_path(c.input);
    EXPECT_EQ(path, c.path);
    const auto resolved = weburl::Url::parse(path, &*base);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->origin(), base->origin()) << resolved->href();
  }
}

TEST(PercentEncodeComponent, Table) {
  struct Case {
    const char* input;
    const char* encoded;
  } cases[] = {
      {"", ""},     {"AZaz09-._~", "AZaz09-._~"},       {" ", "%20"},           {"/", "%2F"},
      {"+", "%2B"}, {"a=b&c#d?e", "a%3Db%26c%23d%3Fe"}, {"\xC3\xA9", "%C3%A9"}, {"%", "%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode_component(c.input), c.encoded) << c.input;
}

TEST(HandoffUrl, EncodesTicketAndPath) {
  EXPECT_EQ(handoff_url("tick/et+1", "/"),
            "https://app.pelmo.ir/api/sso/session?ticket=tick%2Fet%2B1&next=%2F");
  EXPECT_EQ(handoff_url("t", "/app/x?y=1#f"),
            "https://app.pelmo.ir/api/sso/session?ticket=t&next=%2Fapp%2Fx%3Fy%3D1%23f");
}

TEST(IsPersianLocaleTag, Table) {
  const char* persian[] = {"fa_IR.UTF-8", "fa-IR",  "FA",  "Fa_AF",  "fa.UTF-8", "fa@latin",
                           "fas",         "PER_IR", "pes", "prs_AF", "  fa  ",   "\tfa\n"};
  for (const char* tag : persian) EXPECT_TRUE(is_persian_locale_tag(tag)) << tag;
  const char* other[] = {"",    "   ", "en_US.UTF-8", "fr", "farsi", "persian",
                         "@fa", "_fa", "fa:en",       "C",  "POSIX", "f\xC3\xA1"};
  for (const char* tag : other) EXPECT_FALSE(is_persian_locale_tag(tag)) << tag;
}

TEST(IsSendableHeaderValue, Table) {
  EXPECT_TRUE(is_sendable_header_value("Bearer abc"));
  EXPECT_TRUE(is_sendable_header_value("Bearer a\tb"));
  EXPECT_TRUE(is_sendable_header_value("Bearer \xC3\xA9\xFF"));
  EXPECT_TRUE(is_sendable_header_value(""));
  EXPECT_FALSE(is_sendable_header_value("Bearer a\r\nX-Injected: 1"));
  EXPECT_FALSE(is_sendable_header_value("Bearer a\n"));
  EXPECT_FALSE(is_sendable_header_value(std::string("Bearer a\0b", 10)));
  EXPECT_FALSE(is_sendable_header_value("Bearer a\x7F"));
  EXPECT_FALSE(is_sendable_header_value("Bearer a\x1F"));
}

TEST(SigninErrorWords, Table) {
  EXPECT_EQ(SigninError::busy().word(), "busy");
  EXPECT_EQ(SigninError::refused().word(), "refused");
  EXPECT_EQ(SigninError::no_vault().word(), "no-vault");
  EXPECT_EQ(SigninError::message("bad-token").word(), "bad-token");
  EXPECT_EQ(SigninError::from_api_error(ApiError::kRejected), SigninError::refused());
  EXPECT_EQ(SigninError::from_api_error(ApiError::kUnavailable).word(), "unavailable");
  EXPECT_EQ(SigninError::from_api_error(ApiError::kBadReply).word(), "bad-reply");
}

}  // namespace
}  // namespace signin

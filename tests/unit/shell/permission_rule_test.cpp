/*
 * Checks allow_permission against a table of page addresses, allowed hosts and permission kinds.
 * Each row runs as a test of its own through one shared body, which compares the returned decision
 * with the expected one. Geolocation and user media are granted when the address parses and its
 * host equals the allowed host as a whole; kOther is refused even there. The rows share no
 * changing state, so their order does not matter.
 */
#include "base/permission_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pelmo {
namespace {

// An empty optional is a case in itself: without a page address or an allowed host the answer is
// no. The address is only a view, so rows must point it at text that outlives them, such as a
// literal.
struct PermissionCase {
  const char* name;
  std::optional<std::string_view> address;
  std::optional<std::string> allowed_host;
  PermissionKind kind;
  bool allowed;
};

class PermissionRuleTest : public testing::TestWithParam<PermissionCase> {};

TEST_P(PermissionRuleTest, Decides) {
  const PermissionCase& c = GetParam();
  EXPECT_EQ(allow_permission(c.address, c.allowed_host, c.kind), c.allowed);
}

constexpr std::string_view kPanel = "https://app.pelmo.ir/app/crypto-wallet?standalone=1";

// Each refused row spoils one condition and leaves the others fit for a grant. Subdomain, for
// instance, ends in the allowed host but is not equal to it.
INSTANTIATE_TEST_SUITE_P(
    Table, PermissionRuleTest,
    testing::Values(
        PermissionCase{"GeolocationOnOwnHost", kPanel, "app.pelmo.ir", PermissionKind::kGeolocation,
                       true},
        PermissionCase{"MediaOnOwnHost", kPanel, "app.pelmo.ir", PermissionKind::kUserMedia, true},
        PermissionCase{"NotificationOnOwnHost", kPanel, "app.pelmo.ir", PermissionKind::kOther,
                       false},
        // Neither port nor scheme is compared.
        PermissionCase{"OtherPort", "https://app.pelmo.ir:8443/x", "app.pelmo.ir",
                       PermissionKind::kGeolocation, true},
        PermissionCase{"PlainHttp", "http://app.pelmo.ir/x", "app.pelmo.ir",
                       PermissionKind::kUserMedia, true},
        // The host in the address is normalised by the parser; the allowed
        // host came from the same parser.
        PermissionCase{"CapitalHostInPage", "https://APP.pelmo.ir/x", "app.pelmo.ir",
                       PermissionKind::kGeolocation, true},
        PermissionCase{"ForeignHost", "https://foreign.example/x", "app.pelmo.ir",
                       PermissionKind::kGeolocation, false},
        PermissionCase{"Subdomain", "https://deep.app.pelmo.ir/x", "app.pelmo.ir",
                       PermissionKind::kUserMedia, false},
        PermissionCase{"SuffixTrick", "https://app.pelmo.ir.foreign.example/", "app.pelmo.ir",
                       PermissionKind::kGeolocation, false},
        PermissionCase{"NoAddress", std::nullopt, "app.pelmo.ir", PermissionKind::kGeolocation,
                       false},
        PermissionCase{"AddressDoesNotParse", "not a url", "app.pelmo.ir",
                       PermissionKind::kGeolocation, false},
        PermissionCase{"AddressWithoutHost", "about:blank", "app.pelmo.ir",
                       PermissionKind::kGeolocation, false},
        PermissionCase{"NoAllowedHost", kPanel, std::nullopt, PermissionKind::kGeolocation, false}),
    [](const testing::TestParamInfo<PermissionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pelmo

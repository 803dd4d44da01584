// The one-shot flags and the start address, on the real URL parser.

#include "base/start_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/panel_address.h"

namespace pelmo {
namespace {

using Args = std::vector<std::string>;

// Written out instead of taken from builtin_panel_url(), so that a change to the compiled-in
// address is noticed.
constexpr std::string_view kBuiltin =
    "https://app.pelmo.ir/app/crypto-wallet?standalone=1&sv=1.0.0.15";

TEST(BuiltinPanelUrl, IsTheCompiledInAddress) {
  EXPECT_EQ(builtin_panel_url(), kBuiltin);
}

// As in argv, the first element is normally the program name, which is why most rows begin with p.
struct ScanCase {
  std::string name;
  Args args;
  OneShotMode mode;
};

class OneShotScan : public testing::TestWithParam<ScanCase> {};

// Each argument is compared as a whole, and the program name's place is searched too, so a flag
// standing there counts.
TEST_P(OneShotScan, FindsWholeFlagsAnywhere) {
  EXPECT_EQ(scan_one_shot(GetParam().args), GetParam().mode);
}

// The sign-in state wins over sign-out in either order. The row with an embedded NUL passes the
// length 17, for 15 flag characters, the NUL and the x; compared as a C string it would end at the
// NUL and look like the flag.
INSTANTIATE_TEST_SUITE_P(
    Table, OneShotScan,
    testing::Values(ScanCase{"NoArguments", {"pelmo-crypto-wallet"}, OneShotMode::kNone},
                    ScanCase{"Empty", {}, OneShotMode::kNone},
                    ScanCase{"State", {"p", "--pelmo-signin-state"}, OneShotMode::kSigninState},
                    ScanCase{"Signout", {"p", "--pelmo-signout"}, OneShotMode::kSignout},
                    ScanCase{"BothStateFirst",
                             {"p", "--pelmo-signin-state", "--pelmo-signout"},
                             OneShotMode::kSigninState},
                    ScanCase{"BothSignoutFirst",
                             {"p", "--pelmo-signout", "--pelmo-signin-state"},
                             OneShotMode::kSigninState},
                    ScanCase{"ProgramNameIsAFlag", {"--pelmo-signout"}, OneShotMode::kSignout},
                    ScanCase{"AfterAnAddress",
                             {"p", "https://app.pelmo.ir/app/x", "--pelmo-signout"},
                             OneShotMode::kSignout},
                    ScanCase{"WithValueIsNoFlag", {"p", "--pelmo-signout=1"}, OneShotMode::kNone},
                    ScanCase{"PrefixIsNoFlag", {"p", "--pelmo-signin"}, OneShotMode::kNone},
                    ScanCase{"CaseMatters", {"p", "--PELMO-SIGNOUT"}, OneShotMode::kNone},
                    ScanCase{"BlankAroundIsNoFlag", {"p", " --pelmo-signout"}, OneShotMode::kNone},
                    ScanCase{"EmbeddedNulIsNoFlag",
                             {"p", std::string("--pelmo-signout\0x", 17)},
                             OneShotMode::kNone}),
    [](const auto& info) { return info.param.name; });

// The start field holds the given address when it is accepted and kB when it is refused.
struct AddressCase {
  std::string name;
  Args args;
  std::string start;  // expected start address
};

class StartAddress : public testing::TestWithParam<AddressCase> {};

// An accepted address comes back byte for byte: parsing serves the check alone, so dot segments,
// capitals and a leading blank stay in the result.
TEST_P(StartAddress, AcceptsOnlyHttpsOnThePanelHost) {
  EXPECT_EQ(choose_start_address(GetParam().args), GetParam().start);
}

// A std::string copy, because a string_view does not convert implicitly to the start field's type.
const std::string kB(kBuiltin);

// An address is accepted if it is valid UTF-8, parses, uses https and has exactly the panel's
// host; port and user info are not compared. So port 8443 passes, while 99999 exceeds 65535, does
// not parse and falls back to kB. Only the argument right after the program name is considered:
// with --verbose in that place, a good address behind it is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, StartAddress,
    testing::Values(
        AddressCase{"NoArgument", {"p"}, kB}, AddressCase{"NoArgumentsAtAll", {}, kB},
        AddressCase{"OtherPathAndQuery",
                    {"p", "https://app.pelmo.ir/app/other?x=1"},
                    "https://app.pelmo.ir/app/other?x=1"},
        AddressCase{"KeptUnnormalised",
                    {"p", "https://app.pelmo.ir/app/./other/../x?a b"},
                    "https://app.pelmo.ir/app/./other/../x?a b"},
        AddressCase{"Http", {"p", "http://app.pelmo.ir/app/other?x=1"}, kB},
        AddressCase{
            "Port", {"p", "https://app.pelmo.ir:8443/app/x"}, "https://app.pelmo.ir:8443/app/x"},
        AddressCase{
            "CapitalHost", {"p", "https://APP.PELMO.IR/app/x"}, "https://APP.PELMO.IR/app/x"},
        AddressCase{
            "CapitalScheme", {"p", "HTTPS://app.pelmo.ir/app/x"}, "HTTPS://app.pelmo.ir/app/x"},
        AddressCase{
            "LeadingBlank", {"p", " https://app.pelmo.ir/app/x"}, " https://app.pelmo.ir/app/x"},
        AddressCase{"TrailingControl",
                    {"p", "https://app.pelmo.ir/app/x\x01"},
                    "https://app.pelmo.ir/app/x\x01"},
        AddressCase{"UserInfoNotCompared",
                    {"p", "https://u:pw@app.pelmo.ir/"},
                    "https://u:pw@app.pelmo.ir/"},
        AddressCase{"Relative", {"p", "/app/other"}, kB},
        AddressCase{"OtherHost", {"p", "https://www.pelmo.ir/app/x"}, kB},
        AddressCase{"Subdomain", {"p", "https://x.app.pelmo.ir/app/x"}, kB},
        AddressCase{"HostAsPrefix", {"p", "https://app.pelmo.ir.evil.com/"}, kB},
        AddressCase{"NotAUrl", {"p", "https://app.pelmo.ir:99999/"}, kB},
        AddressCase{"Empty", {"p", ""}, kB},
        AddressCase{"SecondArgumentIgnored", {"p", "--verbose", "https://app.pelmo.ir/app/x"}, kB},
        AddressCase{"InvalidUtf8", {"p", "https://app.pelmo.ir/app/\xff"}, kB}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pelmo

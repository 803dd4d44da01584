// The shared sign-out with the real keyring, the platform stand-in and a
// second process holding the device lock.
#include "shared_signin/signout.h"

#include <gtest/gtest.h>

#include "shared_signin/marker.h"
#include "shared_signin/record.h"
#include "shared_signin/vault.h"
#include "signin_e2e_support.h"

namespace signin_e2e {
namespace {

using pelmo::e2e::Reply;

const std::string kDriver = SIGNIN_E2E_DRIVER;
const std::string kToken = "stored-refresh-token-1";

class SignoutTest : public SharedSigninTest {
 protected:
  // Returns void because ASSERT_TRUE needs that. A failure leaves this helper, not the test that
  // called it.
  void store_valid_record() {
    const auto record = signin::new_shared_record("u1", kToken);
    ASSERT_TRUE(
        signin::save_shared_record(signin::vault_ident(), signin::shared_record_json(*record)));
  }

  // Two levels of result: the outer one tells whether the sign-out went through, the bool whether
  // a valid record was there. Comparing with false therefore asks for a success without a record,
  // not for an error.
  std::expected<bool, signin::SigninError> signout() {
    auto context = signin::make_signin_context(dir_);
    return signin::shared_signout(context);
  }
};

TEST_F(SignoutTest, NothingStored) {
  const std::int64_t before = signin::now_ms();
  EXPECT_EQ(signout(), false);
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_GE(signin::read_signed_out_at(dir_), before);
  EXPECT_FALSE(fs::exists(dir_ / "device.lock"));
}

TEST_F(SignoutTest, ValidRecordLogsOutEverywhereAndIsRemoved) {
  store_valid_record();
  const std::int64_t before = signin::now_ms();
  EXPECT_EQ(signout(), true);
  const auto logout = standin_.requests("/api/auth/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].body, R"({"everywhere":true,"refreshToken":")" + kToken + "\"}");
  EXPECT_EQ(lookup_raw_secret(), std::nullopt);
  EXPECT_GE(signin::read_signed_out_at(dir_), before);
  // The lock file is gone again once the sign-out has returned.
  EXPECT_FALSE(fs::exists(dir_ / "device.lock"));
}

// The logout's outcome, whatever it is, never stops the sign-out.
TEST_F(SignoutTest, LogoutFailureIsIgnored) {
  const Reply replies[] = {{.status = 401}, {.status = 500}, {.body = "not json"}};
  for (const auto& reply : replies) {
    standin_.script("/api/auth/logout", reply, {.times = 1});
    // Needed in each round, because the sign-out removes the record whatever the logout's reply.
    store_valid_record();
    EXPECT_EQ(signout(), true) << reply.status;
    EXPECT_EQ(lookup_raw_secret(), std::nullopt);
  }
}

// The platform out of reach: the client takes proxies from the environment,
// and one on a closed port makes every connection fail.
TEST_F(SignoutTest, PlatformUnreachable) {
  store_valid_record();
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  const std::int64_t before = signin::now_ms();
  // The result is kept and checked only after the variable is removed, so that no early exit can
  // leave the proxy set for later tests.
  const auto result = signout();
  ::unsetenv("https_proxy");
  EXPECT_EQ(result, true);
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_EQ(lookup_raw_secret(), std::nullopt);
  EXPECT_GE(signin::read_signed_out_at(dir_), before);
}

TEST_F(SignoutTest, InvalidStoredTextIsRemovedWithoutRequest) {
  // Only the version, 2 instead of 1, makes this text invalid. The sign-out then reports false as
  // if nothing were stored, yet still removes the text and writes the marker.
  store_raw_secret(
      R"({"v":2,"user_id":"u1","refresh_token":"stored-refresh-token-1","updated_at":1})");
  const std::int64_t before = signin::now_ms();
  EXPECT_EQ(signout(), false);
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_EQ(lookup_raw_secret(), std::nullopt);
  EXPECT_GE(signin::read_signed_out_at(dir_), before);
}

TEST_F(SignoutTest, NoSecretServiceIsNoVault) {
  // A known old marker: had the failed sign-out touched it, the value would no longer be 42.
  std::ofstream(dir_ / "signed-out-at") << "42\n";
  // Runs in a child so that the dead bus address is in place before that process first uses a bus.
  const auto result =
      run({kDriver, "shared-signout"},
          {{"DBUS_SESSION_BUS_ADDRESS", dead_bus_address()}, {"PELMO_SIGNIN_DIR", dir_.string()}});
  EXPECT_EQ(result.out, "error no-vault\n") << result.err;
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_EQ(signin::read_signed_out_at(dir_), 42);
  EXPECT_FALSE(fs::exists(dir_ / "device.lock"));
}

TEST_F(SignoutTest, LockHeldByAnotherProcessIsBusy) {
  store_valid_record();
  std::ofstream(dir_ / "signed-out-at") << "42\n";
  ChildProcess holder(kDriver, {"hold-lock", dir_.string(), "8"});
  ASSERT_TRUE(holder.wait_stdout("held\n", 10s));
  const auto start = Clock::now();
  const auto result = signout();
  const auto elapsed = Clock::now() - start;
  // An ASSERT, since error() may only be read when there is no value.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), signin::SigninError::busy());
  // The sign-out waits about 3 s for the lock before it gives up, well inside the holder's 8 s.
  EXPECT_GE(elapsed, 3s);
  EXPECT_LT(elapsed, 4s);
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_TRUE(lookup_raw_secret().has_value());
  EXPECT_EQ(signin::read_signed_out_at(dir_), 42);
  EXPECT_TRUE(fs::exists(dir_ / "device.lock"));  // still the holder's
}

TEST_F(SignoutTest, MarkerAheadOfClockRisesByOne) {
  // One day ahead, in milliseconds. With a clock at 1,000 the marker would be 86,401,000, and the
  // sign-out must write 86,401,001 rather than fall back to 1,000.
  const std::int64_t ahead = signin::now_ms() + 86'400'000;
  std::ofstream(dir_ / "signed-out-at") << ahead << "\n";
  EXPECT_EQ(signout(), false);
  EXPECT_EQ(signin::read_signed_out_at(dir_), ahead + 1);
}

TEST_F(SignoutTest, TwoInARow) {
  store_valid_record();
  EXPECT_EQ(signout(), true);
  const std::int64_t first = signin::read_signed_out_at(dir_);
  EXPECT_EQ(signout(), false);
  // Strictly greater even if both sign-outs fall in the same millisecond, thanks to the rise by
  // one.
  EXPECT_GT(signin::read_signed_out_at(dir_), first);
  // The second run finds no record, so it has no token to send and makes no request.
  EXPECT_EQ(standin_.requests("/api/auth/logout").size(), 1u);
}

}  // namespace
}  // namespace signin_e2e

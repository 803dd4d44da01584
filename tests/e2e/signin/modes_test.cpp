// The two one-shot modes in child processes: their lines, streams and exit
// codes.
#include <gtest/gtest.h>

#include "shared_signin/marker.h"
#include "shared_signin/record.h"
#include "shared_signin/vault.h"
#include "signin_e2e_support.h"

namespace signin_e2e {
namespace {

const std::string kDriver = SIGNIN_E2E_DRIVER;
const std::string kValid =
    R"({"v":1,"user_id":"u1","refresh_token":"stored-refresh-token-1","updated_at":5})";

class ModesTest : public SharedSigninTest {
 protected:
  ProcessResult mode(const std::string& which, EnvChanges env = {}) {
    // The modes take no directory argument, so the child learns through the environment which
    // directory the test will inspect.
    env.emplace("PELMO_SIGNIN_DIR", dir_.string());
    return run({kDriver, which}, env);
  }
};

TEST_F(ModesTest, StateLines) {
  auto result = mode("state");
  EXPECT_EQ(result.out, "shared sign-in: signed out\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);

  // Stays stored for the rest of the test; the later answers differ only because of the
  // environment given to the child.
  store_raw_secret(kValid);
  result = mode("state");
  EXPECT_EQ(result.out, "shared sign-in: signed in\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);

  // The switch does not apply to the modes.
  result = mode("state", {{"PELMO_SHARED_SIGNIN", "0"}});
  EXPECT_EQ(result.out, "shared sign-in: signed in\n");

  // A store that cannot be reached reads as signed out with exit code 0, although the record is
  // still there. Signing out on the same bus fails instead, as SignoutNoVault shows.
  result = mode("state", {{"DBUS_SESSION_BUS_ADDRESS", dead_bus_address()}});
  EXPECT_EQ(result.out, "shared sign-in: signed out\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);

  // A plain read: no lock file, no request, the record stays.
  EXPECT_FALSE(fs::exists(dir_ / "device.lock"));
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_EQ(lookup_raw_secret(), kValid);
}

TEST_F(ModesTest, SignoutWithoutRecord) {
  // Taken before the child starts, so a marker at or above it must come from this run. It is
  // written even when there was no record to remove.
  const std::int64_t before = signin::now_ms();
  const auto result = mode("signout");
  EXPECT_EQ(result.out, "shared sign-in: signed out (no record)\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_GE(signin::read_signed_out_at(dir_), before);
}

TEST_F(ModesTest, SignoutWithRecordAndSwitchOff) {
  store_raw_secret(kValid);
  const auto result = mode("signout", {{"PELMO_SHARED_SIGNIN", "0"}});
  EXPECT_EQ(result.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(lookup_raw_secret(), std::nullopt);
  EXPECT_EQ(standin_.requests("/api/auth/logout").size(), 1u);
}

// The logout's reply is never read: a body with no end neither holds the
// sign-out up nor changes its outcome.
TEST_F(ModesTest, SignoutWithEndlessLogoutReply) {
  for (const bool chunked : {false, true}) {
    // Stored again in each round, since the sign-out of the round before removed it.
    store_raw_secret(kValid);
    standin_.script("/api/auth/logout",
                    {.body = "{",
                     .content_type = "application/json",
                     .stream_bytes = 3ull << 30,
                     .stream_rate = 32 << 20,
                     .chunked = chunked},
                    {.times = 1});
    const auto start = Clock::now();
    const auto result = mode("signout");
    // The full stream would last 96 s (3 GiB at 32 MiB a second), so finishing within 3 s shows
    // that nobody waited for its end.
    EXPECT_LT(Clock::now() - start, 3s) << chunked;
    EXPECT_EQ(result.out, "shared sign-in: signed out (record removed)\n") << chunked;
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(lookup_raw_secret(), std::nullopt);
  }
}

TEST_F(ModesTest, SignoutBusy) {
  store_raw_secret(kValid);
  ChildProcess holder(kDriver, {"hold-lock", dir_.string(), "8"});
  // Without waiting for this line the sign-out could take the lock before the holder does. The
  // holder then keeps it for 8 s, longer than the sign-out waits.
  ASSERT_TRUE(holder.wait_stdout("held\n", 10s));
  const auto result = mode("signout");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "shared sign-in: sign-out failed (busy)\n");
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(lookup_raw_secret(), kValid);
  // Zero stands for no marker. A busy sign-out changes nothing: the record stays and no sign-out
  // time is written.
  EXPECT_EQ(signin::read_signed_out_at(dir_), 0);
}

TEST_F(ModesTest, SignoutNoVault) {
  const auto result = mode("signout", {{"DBUS_SESSION_BUS_ADDRESS", dead_bus_address()}});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "shared sign-in: sign-out failed (no-vault)\n");
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(signin::read_signed_out_at(dir_), 0);
  // The failure leaves no lock file and no marker behind, so a later attempt starts from the same
  // state.
  EXPECT_FALSE(fs::exists(dir_ / "device.lock"));
}

}  // namespace
}  // namespace signin_e2e

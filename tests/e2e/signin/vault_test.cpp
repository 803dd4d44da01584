// The shared record against the real Secret Service of the test platform.
#include "shared_signin/vault.h"

#include <gtest/gtest.h>

#include "shared_signin/record.h"
#include "signin_e2e_support.h"

namespace signin_e2e {
namespace {

const std::string kDriver = SIGNIN_E2E_DRIVER;
const std::string kValid =
    R"({"v":1,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":5})";

// The keyring is shared by the tests, so the entry is cleared on both sides: before, in case an
// aborted run left one, and after, so that later tests start without it.
class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_raw_secret(); }
  void TearDown() override { clear_raw_secret(); }
};

TEST_F(VaultTest, SaveLoadDelete) {
  const auto record = signin::new_shared_record("user-1", "refresh/token+value=");
  ASSERT_TRUE(record);
  const std::string json = signin::shared_record_json(*record);
  ASSERT_TRUE(signin::save_shared_record(signin::vault_ident(), json));
  // Reads the entry past the library, so a mistake made alike in saving and loading could not
  // hide.
  EXPECT_EQ(lookup_raw_secret(), json);

  auto loaded = signin::load_shared_record(signin::vault_ident());
  ASSERT_TRUE(loaded) << loaded.error();
  // The outer result says that the store could be read, the inner optional that a valid record was
  // found. Absence is a success with an empty optional.
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, *record);

  ASSERT_TRUE(signin::delete_shared_record(signin::vault_ident()));
  EXPECT_EQ(lookup_raw_secret(), std::nullopt);
  loaded = signin::load_shared_record(signin::vault_ident());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
}

TEST_F(VaultTest, MissingEntryIsAbsentAndDeletesFine) {
  const auto loaded = signin::load_shared_record(signin::vault_ident());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(*loaded);
  // Deleting what is not there counts as success, so callers need not look first.
  EXPECT_TRUE(signin::delete_shared_record(signin::vault_ident()));
}

TEST_F(VaultTest, ItemOfAnotherProgramIsFoundAndReplacedInPlace) {
  // Written by the test helper instead of the library, as another program would do it.
  store_raw_secret(kValid);
  auto loaded = signin::load_shared_record(signin::vault_ident());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->user_id(), "u1");

  const auto record = signin::new_shared_record("u2", "abcdefghijklmnopq");
  ASSERT_TRUE(
      signin::save_shared_record(signin::vault_ident(), signin::shared_record_json(*record)));
  // One item, holding the new text, whichever program reads it.
  EXPECT_EQ(lookup_raw_secret(), signin::shared_record_json(*record));
  loaded = signin::load_shared_record(signin::vault_ident());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->user_id(), "u2");
  ASSERT_TRUE(signin::delete_shared_record(signin::vault_ident()));
  // A single delete leaves nothing. Had the save added a second item beside the first, one would
  // still be found here.
  EXPECT_EQ(lookup_raw_secret(), std::nullopt);
}

TEST_F(VaultTest, DamagedEntryReadsAbsentAndIsLeftAsItIs) {
  // The last text is a valid record followed by a second JSON value, so the whole text has to
  // parse, not just its start.
  const std::string damaged[] = {
      "", "plain words",
      R"({"v":2,"user_id":"u1","refresh_token":"abcdefghijklmnop","updated_at":5})", kValid + "{}"};
  for (const auto& text : damaged) {
    store_raw_secret(text);
    const auto loaded = signin::load_shared_record(signin::vault_ident());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(*loaded) << text;
    // Loading only reads: text it cannot use is reported as absent but not cleaned up.
    EXPECT_EQ(lookup_raw_secret(), text);
  }
}

TEST_F(VaultTest, StoredTextWithNewlineLoads) {
  // A trailing newline is mere JSON whitespace, unlike the extra "{}" in the damaged entries.
  store_raw_secret(kValid + "\n");
  const auto loaded = signin::load_shared_record(signin::vault_ident());
  ASSERT_TRUE(loaded && *loaded);
}

// Each child process gets its own bus address before it first touches a bus.
TEST_F(VaultTest, NoSecretServiceGivesErrorForAllThree) {
  // Covers a bus that runs but offers no service, next to an address without any bus. The object
  // must outlive the loop, because its destructor stops the daemon.
  EmptyBus empty;
  for (const std::string& bus : {empty.address(), dead_bus_address()}) {
    const EnvChanges env = {{"DBUS_SESSION_BUS_ADDRESS", bus}};
    for (const std::vector<std::string>& op :
         {std::vector<std::string>{"load"}, {"save", kValid}, {"delete"}}) {
      std::vector<std::string> argv = {kDriver, "vault"};
      argv.insert(argv.end(), op.begin(), op.end());
      const auto result = run(argv, env, {}, 60s);
      // The driver exits with 0 after these operations even when they fail, so the error shows in
      // its output alone.
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_TRUE(result.out.starts_with("error ")) << bus << " " << op[0] << ": " << result.out;
      // The bare prefix with its newline has 7 characters; anything longer contains some error
      // text.
      EXPECT_GT(result.out.size(), std::string("error \n").size()) << "no error text";
    }
  }
  // Nothing reached the real store.
  EXPECT_EQ(lookup_raw_secret(), std::nullopt);
}

}  // namespace
}  // namespace signin_e2e

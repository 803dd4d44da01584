// The Secret Service of the platform's session bus: the default collection
// is there, unlocked, and keeps, returns and forgets items like the desktop's.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string>

namespace {

// Wraps libsecret's blocking password calls and takes two items through storing, reading,
// replacing and clearing in the session's default collection. The three wrappers share the schema
// and use its one "item" attribute as the key, and each overwrites the caller's Error with the
// outcome of its own call. The test therefore has to look at the result and the error together.
const SecretSchema kSmokeSchema = {
    "ir.pelmo.e2e.Smoke",
    SECRET_SCHEMA_NONE,
    {{"item", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct SecretFree {
  void operator()(gchar* s) const { secret_password_free(s); }
};

std::string message(const Error& error) {
  return error ? error->message : "";
}

bool store(const char* item, const char* secret, Error& error) {
  GError* raw = nullptr;
  const bool ok =
      secret_password_store_sync(&kSmokeSchema, SECRET_COLLECTION_DEFAULT, "pelmo e2e smoke",
                                 secret, nullptr, &raw, "item", item, nullptr);
  // reset frees the error of an earlier call and leaves null after a success, so one Error can
  // serve the whole test.
  error.reset(raw);
  return ok;
}

std::optional<std::string> lookup(const char* item, Error& error) {
  GError* raw = nullptr;
  std::unique_ptr<gchar, SecretFree> found(
      secret_password_lookup_sync(&kSmokeSchema, nullptr, &raw, "item", item, nullptr));
  error.reset(raw);
  // Null stands for both a missing item and a failed call; only error tells them apart.
  if (!found) return std::nullopt;
  return std::string(found.get());
}

bool clear(const char* item, Error& error) {
  GError* raw = nullptr;
  const bool removed =
      secret_password_clear_sync(&kSmokeSchema, nullptr, &raw, "item", item, nullptr);
  error.reset(raw);
  return removed;
}

TEST(SecretServiceSmoke, StoresReadsAndClearsAnItem) {
  Error error;
  // The two escaped bytes are one UTF-8 character, so the round trip covers non-ASCII text.
  ASSERT_TRUE(store("one", "first secret \xc3\xa9", error)) << message(error);
  ASSERT_TRUE(store("two", "second secret", error)) << message(error);

  EXPECT_EQ(lookup("one", error), "first secret \xc3\xa9") << message(error);
  EXPECT_EQ(lookup("two", error), "second secret") << message(error);

  // Storing again under the same attributes replaces, never duplicates.
  ASSERT_TRUE(store("one", "replaced", error)) << message(error);
  EXPECT_EQ(lookup("one", error), "replaced") << message(error);

  EXPECT_TRUE(clear("one", error)) << message(error);
  EXPECT_EQ(lookup("one", error), std::nullopt);
  EXPECT_FALSE(error) << message(error);
  EXPECT_EQ(lookup("two", error), "second secret") << message(error);

  EXPECT_TRUE(clear("two", error)) << message(error);
  EXPECT_FALSE(clear("two", error)) << "a second clear finds nothing";
  // clear returns false on failure too, so the empty error is what shows there was nothing left to
  // remove.
  EXPECT_FALSE(error) << message(error);
}

}  // namespace

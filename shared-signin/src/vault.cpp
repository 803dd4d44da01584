#include "shared_signin/vault.h"

// The calls on object paths are libsecret's "unstable" part, unchanged since
// it came; the API version is fixed by the distribution's package.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <glib_holders/holders.h>
#include <libsecret/secret.h>
#include <weburl/utf8.h>

#include <string>
#include <vector>

namespace signin {
namespace {

// Only the two attributes take part in matching, so items that the platform's
// other shells wrote under their own schema names are found as well.
const SecretSchema* shared_schema() {
  static const SecretSchema schema = [] {
    SecretSchema made{};
    made.name = "ir.pelmo.desktop.signin.Shared";
    made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &schema;
}

constexpr const char* kItemLabel = "Pelmo desktop sign-in";

// Locked items and collections are reported, never unlocked: an unlock opens
// the desktop's password prompt and blocks the calling thread (the GUI
// thread, for the state command) until the user answers it. Until then the
// record is out of reach, which is not the same as no record.
constexpr std::string_view kLockedText = "the secret store is locked";
constexpr std::string_view kNoCollectionText = "the secret store has no default collection";

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using ServicePtr = glib_holders::GObjectPtr<SecretService>;
using CollectionPtr = glib_holders::GObjectPtr<SecretCollection>;
using ItemPtr = glib_holders::GObjectPtr<SecretItem>;
using AttributesPtr = glib_holders::GHashTablePtr;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using ErrorPtr = glib_holders::GErrorPtr;
using PathsPtr = glib_holders::GStrvPtr;
using PathPtr = glib_holders::GCharPtr;
using VariantPtr = glib_holders::GVariantPtr;

std::string error_text(const ErrorPtr& error, std::string_view fallback) {
  if (error && error->message != nullptr && *error->message != '\0') return error->message;
  return std::string(fallback);
}

// The Locked property of the collection at `path`, asked of the store
// directly: a collection object would first watch the store's name and load
// every property, four more round trips on the bus.
std::expected<bool, std::string> collection_locked(SecretService* service, const char* path) {
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GError* raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path,
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!reply) return std::unexpected(error_text(error, "secret store collection lookup failed"));
  GVariant* raw_value = nullptr;
  g_variant_get(reply.get(), "(v)", &raw_value);
  VariantPtr value(raw_value);
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) {
    return std::unexpected(std::string("secret store collection lookup failed"));
  }
  return g_variant_get_boolean(value.get()) != FALSE;
}

// What every operation works on: the object paths of all items that match on
// the two attributes, and the collection a new item goes to. Both must be
// unlocked already. Paths, not item and collection objects: each object
// costs its own round trips on the bus before it is usable, and most
// operations need none.
struct Reachable {
  std::vector<std::string> items;
  std::string collection;
};

std::expected<Reachable, std::string> reach(SecretService* service, GHashTable* attributes) {
  GError* raw_error = nullptr;
  gchar** raw_unlocked = nullptr;
  gchar** raw_locked = nullptr;
  // The store sorts the matches into unlocked and locked ones; nothing is
  // unlocked here.
  const gboolean searched = secret_service_search_for_dbus_paths_sync(
      service, shared_schema(), attributes, nullptr, &raw_unlocked, &raw_locked, &raw_error);
  PathsPtr unlocked(raw_unlocked);
  PathsPtr locked(raw_locked);
  ErrorPtr error(raw_error);
  if (!searched || error) return std::unexpected(error_text(error, "secret store search failed"));
  if (locked && locked.get()[0] != nullptr) return std::unexpected(std::string(kLockedText));
  Reachable reachable;
  for (gchar** path = unlocked.get(); path != nullptr && *path != nullptr; ++path) {
    reachable.items.emplace_back(*path);
  }
  // A store may hide the items of a locked collection from the search, and
  // libsecret would prompt to unlock or create the collection on a write.
  raw_error = nullptr;
  PathPtr collection(secret_service_read_alias_dbus_path_sync(service, SECRET_COLLECTION_DEFAULT,
                                                              nullptr, &raw_error));
  error.reset(raw_error);
  if (error) return std::unexpected(error_text(error, "secret store collection lookup failed"));
  if (!collection) return std::unexpected(std::string(kNoCollectionText));
  const auto collection_is_locked = collection_locked(service, collection.get());
  if (!collection_is_locked) return std::unexpected(collection_is_locked.error());
  if (*collection_is_locked) return std::unexpected(std::string(kLockedText));
  reachable.collection = collection.get();
  return reachable;
}

}  // namespace

struct VaultEntry::State {
  ServicePtr service;
  AttributesPtr attributes;
};

VaultIdent vault_ident() {
  return VaultIdent{"ir.pelmo.desktop.signin", "shared"};
}

VaultEntry::VaultEntry(std::unique_ptr<State> state) : state_(std::move(state)) {}
VaultEntry::VaultEntry(VaultEntry&&) noexcept = default;
VaultEntry& VaultEntry::operator=(VaultEntry&&) noexcept = default;
VaultEntry::~VaultEntry() = default;

std::expected<VaultEntry, std::string> open_vault_entry(const VaultIdent& ident) {
  // The bus only carries UTF-8 attribute values.
  if (!weburl::is_valid_utf8(ident.service) || !weburl::is_valid_utf8(ident.account)) {
    return std::unexpected(std::string("secret store attribute is not valid UTF-8"));
  }
  GError* raw_error = nullptr;
  // A private service object, not libsecret's shared one: no connection state
  // outlives the operation. No session for secrets yet: libsecret opens one
  // when a secret is first read or written, and its key exchange is most of
  // an operation's time, which a search that finds nothing and a deletion
  // can do without.
  ServicePtr service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE,
                                              nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!service) return std::unexpected(error_text(error, "secret service unavailable"));

  AttributesPtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(ident.service.c_str()));
  g_hash_table_insert(attributes.get(), g_strdup("username"), g_strdup(ident.account.c_str()));

  auto state = std::make_unique<VaultEntry::State>();
  state->service = std::move(service);
  state->attributes = std::move(attributes);
  return VaultEntry(std::move(state));
}

std::expected<std::optional<std::string>, std::string> VaultEntry::get_secret() {
  auto reachable = reach(state_->service.get(), state_->attributes.get());
  if (!reachable) return std::unexpected(std::move(reachable.error()));
  if (reachable->items.empty()) return std::optional<std::string>();
  GError* raw_error = nullptr;
  ValuePtr value(secret_service_get_secret_for_dbus_path_sync(
      state_->service.get(), reachable->items.front().c_str(), nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!value) return std::unexpected(error_text(error, "secret store read failed"));
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string secret(bytes == nullptr ? "" : bytes, bytes == nullptr ? 0 : length);
  if (!weburl::is_valid_utf8(secret)) {
    return std::unexpected(std::string("stored secret is not valid UTF-8 text"));
  }
  return std::optional<std::string>(std::move(secret));
}

std::expected<void, std::string> VaultEntry::set_secret(std::string_view secret) {
  SecretService* service = state_->service.get();
  auto reachable = reach(service, state_->attributes.get());
  if (!reachable) return std::unexpected(std::move(reachable.error()));
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  // An item that another shell created may carry attributes of its own
  // besides the two; the store's replace-on-create matches all attributes and
  // would leave it beside a second item. So every item that matches on the two
  // gets the new secret, and only when none exists is one created.
  for (const std::string& path : reachable->items) {
    GError* raw_error = nullptr;
    ItemPtr item(secret_item_new_for_dbus_path_sync(service, path.c_str(), SECRET_ITEM_NONE,
                                                    nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (!item) return std::unexpected(error_text(error, "secret store write failed"));
    raw_error = nullptr;
    const gboolean set = secret_item_set_secret_sync(item.get(), value.get(), nullptr, &raw_error);
    error.reset(raw_error);
    if (!set || error) return std::unexpected(error_text(error, "secret store write failed"));
  }
  if (!reachable->items.empty()) return {};
  GError* raw_error = nullptr;
  CollectionPtr collection(secret_collection_new_for_dbus_path_sync(
      service, reachable->collection.c_str(), SECRET_COLLECTION_NONE, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!collection) return std::unexpected(error_text(error, "secret store write failed"));
  raw_error = nullptr;
  ItemPtr created(secret_item_create_sync(collection.get(), shared_schema(),
                                          state_->attributes.get(), kItemLabel, value.get(),
                                          SECRET_ITEM_CREATE_NONE, nullptr, &raw_error));
  error.reset(raw_error);
  if (!created || error) return std::unexpected(error_text(error, "secret store write failed"));
  return {};
}

std::expected<void, std::string> VaultEntry::delete_item() {
  // No matching item: a missing record, which is no error.
  auto reachable = reach(state_->service.get(), state_->attributes.get());
  if (!reachable) return std::unexpected(std::move(reachable.error()));
  for (const std::string& path : reachable->items) {
    GError* raw_error = nullptr;
    const gboolean deleted = secret_service_delete_item_dbus_path_sync(
        state_->service.get(), path.c_str(), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    if (!deleted || error) return std::unexpected(error_text(error, "secret store delete failed"));
  }
  return {};
}

std::expected<std::optional<SharedRecord>, std::string> load_shared_record(
    const VaultIdent& ident) {
  auto entry = open_vault_entry(ident);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto secret = entry->get_secret();
  if (!secret) return std::unexpected(std::move(secret.error()));
  if (!*secret) return std::optional<SharedRecord>();
  return parse_shared_record(**secret);
}

std::expected<void, std::string> save_shared_record(const VaultIdent& ident,
                                                    std::string_view json) {
  auto entry = open_vault_entry(ident);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return entry->set_secret(json);
}

std::expected<void, std::string> delete_shared_record(const VaultIdent& ident) {
  auto entry = open_vault_entry(ident);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return entry->delete_item();
}

}  // namespace signin

#include "shared_signin/vault.h"

#include <glib_holders/holders.h>
#include <libsecret/secret.h>
#include <weburl/utf8.h>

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
using ItemList = glib_holders::GObjectListPtr;
using AttributesPtr = glib_holders::GHashTablePtr;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using ErrorPtr = glib_holders::GErrorPtr;

std::string error_text(const ErrorPtr& error, std::string_view fallback) {
  if (error && error->message != nullptr && *error->message != '\0') return error->message;
  return std::string(fallback);
}

// What every operation works on: all items that match on the two attributes,
// and the collection a new item goes to. Both must be unlocked already.
struct Reachable {
  ItemList items;
  CollectionPtr collection;
};

std::expected<Reachable, std::string> reach(SecretService* service, GHashTable* attributes) {
  GError* raw_error = nullptr;
  // Without SECRET_SEARCH_UNLOCK locked items come back as they are.
  ItemList items(secret_service_search_sync(service, shared_schema(), attributes, SECRET_SEARCH_ALL,
                                            nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (error) return std::unexpected(error_text(error, "secret store search failed"));
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) {
      return std::unexpected(std::string(kLockedText));
    }
  }
  // A store may hide the items of a locked collection from the search, and
  // libsecret would prompt to unlock or create the collection on a write.
  raw_error = nullptr;
  CollectionPtr collection(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw_error));
  error.reset(raw_error);
  if (error) return std::unexpected(error_text(error, "secret store collection lookup failed"));
  if (!collection) return std::unexpected(std::string(kNoCollectionText));
  if (secret_collection_get_locked(collection.get())) {
    return std::unexpected(std::string(kLockedText));
  }
  return Reachable{std::move(items), std::move(collection)};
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
  // outlives the operation.
  ServicePtr service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                              SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error));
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
  if (!reachable->items) return std::optional<std::string>();
  auto* item = static_cast<SecretItem*>(reachable->items->data);
  GError* raw_error = nullptr;
  const gboolean loaded = secret_item_load_secret_sync(item, nullptr, &raw_error);
  ErrorPtr error(raw_error);
  ValuePtr value(loaded ? secret_item_get_secret(item) : nullptr);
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
  auto reachable = reach(state_->service.get(), state_->attributes.get());
  if (!reachable) return std::unexpected(std::move(reachable.error()));
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  // An item that another shell created may carry attributes of its own
  // besides the two; the store's replace-on-create matches all attributes and
  // would leave it beside a second item. So every item that matches on the two
  // gets the new secret, and only when none exists is one created.
  for (GList* node = reachable->items.get(); node != nullptr; node = node->next) {
    GError* raw_error = nullptr;
    const gboolean set = secret_item_set_secret_sync(static_cast<SecretItem*>(node->data),
                                                     value.get(), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    if (!set || error) return std::unexpected(error_text(error, "secret store write failed"));
  }
  if (reachable->items) return {};
  GError* raw_error = nullptr;
  ItemPtr created(secret_item_create_sync(reachable->collection.get(), shared_schema(),
                                          state_->attributes.get(), kItemLabel, value.get(),
                                          SECRET_ITEM_CREATE_NONE, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!created || error) return std::unexpected(error_text(error, "secret store write failed"));
  return {};
}

std::expected<void, std::string> VaultEntry::delete_item() {
  // No matching item: a missing record, which is no error.
  auto reachable = reach(state_->service.get(), state_->attributes.get());
  if (!reachable) return std::unexpected(std::move(reachable.error()));
  for (GList* node = reachable->items.get(); node != nullptr; node = node->next) {
    GError* raw_error = nullptr;
    const gboolean deleted =
        secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &raw_error);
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

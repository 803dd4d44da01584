#include "vault.h"

#include <libsecret/secret.h>

#include "signin_text.h"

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

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string error_text(const ErrorPtr& error, std::string_view fallback) {
  if (error && error->message != nullptr && *error->message != '\0') return error->message;
  return std::string(fallback);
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
  if (!is_valid_utf8(ident.service) || !is_valid_utf8(ident.account)) {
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
  GError* raw_error = nullptr;
  ValuePtr value(secret_service_lookup_sync(state_->service.get(), shared_schema(),
                                            state_->attributes.get(), nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (error) return std::unexpected(error_text(error, "secret store lookup failed"));
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string secret(bytes == nullptr ? "" : bytes, bytes == nullptr ? 0 : length);
  if (!is_valid_utf8(secret)) {
    return std::unexpected(std::string("stored secret is not valid UTF-8 text"));
  }
  return std::optional<std::string>(std::move(secret));
}

std::expected<void, std::string> VaultEntry::set_secret(std::string_view secret) {
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw_error = nullptr;
  // An item that another shell created may carry attributes of its own
  // besides the two; the store's replace-on-create matches all attributes and
  // would leave it beside a second item. So every item that matches on the two
  // gets the new secret, and only when none exists is one created.
  GList* found = secret_service_search_sync(
      state_->service.get(), shared_schema(), state_->attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr,
      &raw_error);
  ErrorPtr error(raw_error);
  if (error) {
    g_list_free_full(found, g_object_unref);
    return std::unexpected(error_text(error, "secret store search failed"));
  }
  std::unique_ptr<GList, void (*)(GList*)> items(
      found, [](GList* list) { g_list_free_full(list, g_object_unref); });
  if (items) {
    for (GList* node = items.get(); node != nullptr; node = node->next) {
      raw_error = nullptr;
      const gboolean set = secret_item_set_secret_sync(static_cast<SecretItem*>(node->data),
                                                       value.get(), nullptr, &raw_error);
      ErrorPtr set_error(raw_error);
      if (!set || set_error) {
        return std::unexpected(error_text(set_error, "secret store write failed"));
      }
    }
    return {};
  }
  raw_error = nullptr;
  const gboolean stored = secret_service_store_sync(
      state_->service.get(), shared_schema(), state_->attributes.get(), SECRET_COLLECTION_DEFAULT,
      kItemLabel, value.get(), nullptr, &raw_error);
  ErrorPtr store_error(raw_error);
  if (!stored || store_error) {
    return std::unexpected(error_text(store_error, "secret store write failed"));
  }
  return {};
}

std::expected<void, std::string> VaultEntry::delete_item() {
  GError* raw_error = nullptr;
  // FALSE without an error means that nothing matched: a missing item.
  secret_service_clear_sync(state_->service.get(), shared_schema(), state_->attributes.get(),
                            nullptr, &raw_error);
  ErrorPtr error(raw_error);
  if (error) return std::unexpected(error_text(error, "secret store delete failed"));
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

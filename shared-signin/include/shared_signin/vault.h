#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shared_signin/record.h"

namespace signin {

// The identity of the one secret-store item that every shell of the platform
// shares.
struct VaultIdent {
  std::string service;
  std::string account;

  friend bool operator==(const VaultIdent&, const VaultIdent&) = default;
};

// service "ir.pelmo.desktop.signin", account "shared".
VaultIdent vault_ident();

// One opened connection to the Secret Service for one item. It lives for one
// store operation only; the three operations below open their own.
// A matching item that is locked, or a locked or missing default collection,
// fails each operation with a text of its own. No item or collection is
// unlocked and no collection is created, so no password prompt ever opens.
class VaultEntry {
 public:
  VaultEntry(VaultEntry&&) noexcept;
  VaultEntry& operator=(VaultEntry&&) noexcept;
  ~VaultEntry();

  // The item's secret as text; nothing when no item exists.
  std::expected<std::optional<std::string>, std::string> get_secret();
  // Creates the item or replaces its secret.
  std::expected<void, std::string> set_secret(std::string_view secret);
  // Removes the item; a missing item is no error.
  std::expected<void, std::string> delete_item();

 private:
  struct State;
  explicit VaultEntry(std::unique_ptr<State> state);
  friend std::expected<VaultEntry, std::string> open_vault_entry(const VaultIdent& ident);

  std::unique_ptr<State> state_;
};

// Connects to the Secret Service on the session bus for the item of
// (service, account). Fails with the store's display text.
std::expected<VaultEntry, std::string> open_vault_entry(const VaultIdent& ident);

// error(text), absent (no item, or a text that is not a valid record: the
// text stays in the store), or the record.
std::expected<std::optional<SharedRecord>, std::string> load_shared_record(const VaultIdent& ident);
std::expected<void, std::string> save_shared_record(const VaultIdent& ident, std::string_view json);
std::expected<void, std::string> delete_shared_record(const VaultIdent& ident);

}  // namespace signin

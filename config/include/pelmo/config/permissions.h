// Building the command permission model from the constant tables: the
// eleven manifests, set-reference expansion, and the capability resolved
// into the allowed-command table that the framework checks every page
// command against.
#pragma once

#include <expected>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelmo/config/permission_tables.h"
#include "trellis/acl.h"

namespace pelmo {

using ManifestMap = trellis::AclMap<trellis::PermissionManifest>;

// Every builder below allocates what it returns from `resource`; the
// context build passes the command authority's arena.

// `prefix` followed by `command` with every "_" turned into "-":
// ("allow-", "pelmo_window_ctl") gives "allow-pelmo-window-ctl".
trellis::AclText permission_identifier(
    std::string_view prefix, std::string_view command,
    std::pmr::memory_resource* resource = std::pmr::get_default_resource());

// Store under `key`; an earlier entry under the same key is replaced.
void permission_insert(trellis::PermissionManifest& manifest, trellis::AclText key,
                       trellis::CommandPermission permission);
void manifest_insert(ManifestMap& manifests, trellis::AclText key,
                     trellis::PermissionManifest manifest);
void allowed_command_insert(trellis::CommandTable& table, trellis::AclText name,
                            trellis::AclList<trellis::AccessRule> rules);

// The manifest of one command list: an allow and a deny permission per
// command, and, when `default_set` is given, the set "default" of the allow
// permissions of those commands in that order.
trellis::PermissionManifest command_manifest(
    std::span<const std::string_view> commands,
    std::optional<std::span<const std::string_view>> default_set,
    std::pmr::memory_resource* resource = std::pmr::get_default_resource());

// The eleven manifests: "__app-acl__", "core" and "core:<group>" for each
// core group.
ManifestMap build_permission_manifests(
    std::pmr::memory_resource* resource = std::pmr::get_default_resource());

// One permission reached by expanding references, with the key of the
// manifest it stands in.
struct ExpandedPermission {
  std::string_view manifest_key;
  const trellis::CommandPermission* permission;
  friend bool operator==(const ExpandedPermission&, const ExpandedPermission&) = default;
};

struct ExpansionError {
  enum class Kind { unknown_manifest, unknown_identifier, cyclic_set };
  Kind kind;
  std::string reference;  // the reference that failed, as written
};
// "unknown manifest", "unknown permission or set", "set refers to itself".
std::string_view expansion_error_text(ExpansionError::Kind kind);

// Expands references into single permissions, in order. A reference
// "<manifest>:<identifier>" splits at its last ":"; one without ":" names
// something in `current_manifest`. A set stands for its members, each
// expanded again in the set's own manifest. Appends to `out`.
std::expected<void, ExpansionError> expand_permission_references(
    const ManifestMap& manifests, std::string_view current_manifest,
    std::span<const std::string_view> references, std::vector<ExpandedPermission>& out);

// The table key under which a page calls `command` of the manifest
// `manifest_key`: the plain name for the application's own manifest,
// "plugin:<group>|<command>" for "core:<group>".
trellis::AclText command_table_key(
    std::string_view manifest_key, std::string_view command,
    std::pmr::memory_resource* resource = std::pmr::get_default_resource());

struct ResolveError {
  std::string what;
};

// Resolves `capability` against `manifests` into the allowed and denied
// tables: one key per command of every expanded permission, each with the
// capability's rules (the local origin first, then the remote patterns in
// order). Rules share one compiled pattern per pattern text. Everything
// stored allocates from the tables' own resource.
std::expected<void, ResolveError> resolve_capability(const Capability& capability,
                                                     trellis::CommandAuthority& authority);

// The whole model of this application. Its data is built in, so a failure
// here is a broken build: it is reported on standard error and aborts.
trellis::CommandAuthority build_command_authority();

}  // namespace pelmo

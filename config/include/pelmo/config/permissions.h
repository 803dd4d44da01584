// Building the command permission model from the constant tables: the
// eleven manifests, set-reference expansion, and the capability resolved
// into the allowed-command table that the framework checks every page
// command against.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelmo/config/permission_tables.h"
#include "trellis/acl.h"

namespace pelmo {

using ManifestMap = std::map<std::string, trellis::PermissionManifest>;

// `prefix` followed by `command` with every "_" turned into "-":
// ("allow-", "pelmo_window_ctl") gives "allow-pelmo-window-ctl".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// Store under `key`; an earlier entry under the same key is replaced.
void permission_insert(trellis::PermissionManifest& manifest, std::string key,
                       trellis::CommandPermission permission);
void manifest_insert(ManifestMap& manifests, std::string key, trellis::PermissionManifest manifest);
void allowed_command_insert(trellis::CommandTable& table, std::string name,
                            std::vector<trellis::AccessRule> rules);

// The manifest of one command list: an allow and a deny permission per
// command, and, when `default_set` is given, the set "default" of the allow
// permissions of those commands in that order.
trellis::PermissionManifest command_manifest(
    std::span<const std::string_view> commands,
    std::optional<std::span<const std::string_view>> default_set);

// The eleven manifests: "__app-acl__", "core" and "core:<group>" for each
// core group.
ManifestMap build_permission_manifests();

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
std::string command_table_key(std::string_view manifest_key, std::string_view command);

struct ResolveError {
  std::string what;
};

// Resolves `capability` against `manifests` into the allowed and denied
// tables: one key per command of every expanded permission, each with the
// capability's rules (the local origin first, then the remote patterns in
// order). Rules share one compiled pattern per pattern text.
std::expected<void, ResolveError> resolve_capability(const Capability& capability,
                                                     trellis::CommandAuthority& authority);

// The whole model of this application. Its data is built in, so a failure
// here is a broken build: it is reported on standard error and aborts.
trellis::CommandAuthority build_command_authority();

}  // namespace pelmo

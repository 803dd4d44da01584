#include "pelmo/config/permissions.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "trellis/fatal.h"
#include "weburl/pattern.h"

namespace pelmo {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// The arena block of the whole model: the eleven manifests and the table
// take a little over 200 KiB, so it all fits in the first block.
constexpr std::size_t kAuthorityArenaBytes = 256 * 1024;

using trellis::AclList;
using trellis::AclText;

trellis::PermissionManifest empty_manifest(std::pmr::memory_resource* resource) {
  return trellis::PermissionManifest{std::nullopt,
                                     trellis::AclMap<trellis::CommandPermission>(resource),
                                     trellis::AclMap<trellis::PermissionGroup>(resource)};
}

trellis::CommandPermission command_permission(std::string_view prefix, std::string_view command,
                                              bool allow, std::pmr::memory_resource* resource) {
  trellis::CommandPermission permission{permission_identifier(prefix, command, resource),
                                        std::nullopt, AclList<AclText>(resource),
                                        AclList<AclText>(resource)};
  auto& commands = allow ? permission.commands_allow : permission.commands_deny;
  commands.reserve(1);
  commands.emplace_back(command);
  return permission;
}

class Expander {
 public:
  Expander(const ManifestMap& manifests, std::vector<ExpandedPermission>& out)
      : manifests_(manifests), out_(out) {}

  std::expected<void, ExpansionError> expand(std::string_view current_manifest,
                                             std::string_view reference) {
    std::string_view manifest_key = current_manifest;
    std::string_view identifier = reference;
    if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
      manifest_key = reference.substr(0, colon);
      identifier = reference.substr(colon + 1);
    }
    const auto manifest = manifests_.find(manifest_key);
    if (manifest == manifests_.end()) {
      return fail(ExpansionError::Kind::unknown_manifest, reference);
    }
    const trellis::PermissionManifest& m = manifest->second;

    if (const auto permission = m.permissions.find(identifier); permission != m.permissions.end()) {
      out_.push_back({manifest->first, &permission->second});
      return {};
    }
    const trellis::PermissionGroup* set = nullptr;
    if (m.default_permission && m.default_permission->identifier == identifier) {
      set = &*m.default_permission;
    } else if (const auto named = m.permission_sets.find(identifier);
               named != m.permission_sets.end()) {
      set = &named->second;
    }
    if (set == nullptr) return fail(ExpansionError::Kind::unknown_identifier, reference);

    // A set that reaches itself again would never end.
    if (std::ranges::find(open_sets_, set) != open_sets_.end()) {
      return fail(ExpansionError::Kind::cyclic_set, reference);
    }
    open_sets_.push_back(set);
    for (const AclText& member : set->permissions) {
      if (auto done = expand(manifest->first, member); !done) return done;
    }
    open_sets_.pop_back();
    return {};
  }

 private:
  static std::expected<void, ExpansionError> fail(ExpansionError::Kind kind,
                                                  std::string_view reference) {
    return std::unexpected(ExpansionError{kind, std::string(reference)});
  }

  const ManifestMap& manifests_;
  std::vector<ExpandedPermission>& out_;
  std::vector<const trellis::PermissionGroup*> open_sets_;
};

// "<what> \"<text>\": <why>", the shape of every resolve error.
std::unexpected<ResolveError> resolve_error(std::string_view what, std::string_view text,
                                            std::string_view why) {
  std::string message;
  message.append(what).append(" \"").append(text).append("\": ").append(why);
  return std::unexpected(ResolveError{std::move(message)});
}

}  // namespace

AclText permission_identifier(std::string_view prefix, std::string_view command,
                              std::pmr::memory_resource* resource) {
  AclText identifier(resource);
  identifier.reserve(prefix.size() + command.size());
  identifier.append(prefix);
  for (const char c : command) identifier.push_back(c == '_' ? '-' : c);
  return identifier;
}

void permission_insert(trellis::PermissionManifest& manifest, AclText key,
                       trellis::CommandPermission permission) {
  manifest.permissions.insert_or_assign(std::move(key), std::move(permission));
}

void manifest_insert(ManifestMap& manifests, AclText key, trellis::PermissionManifest manifest) {
  manifests.insert_or_assign(std::move(key), std::move(manifest));
}

void allowed_command_insert(trellis::CommandTable& table, AclText name,
                            AclList<trellis::AccessRule> rules) {
  table.insert_or_assign(std::move(name), std::move(rules));
}

trellis::PermissionManifest command_manifest(
    std::span<const std::string_view> commands,
    std::optional<std::span<const std::string_view>> default_set,
    std::pmr::memory_resource* resource) {
  trellis::PermissionManifest manifest = empty_manifest(resource);
  // The identifier is held twice, as the key and in the record.
  for (const std::string_view command : commands) {
    auto permission = command_permission(kAllowPrefix, command, true, resource);
    AclText key(permission.identifier, resource);
    permission_insert(manifest, std::move(key), std::move(permission));
  }
  for (const std::string_view command : commands) {
    auto permission = command_permission(kDenyPrefix, command, false, resource);
    AclText key(permission.identifier, resource);
    permission_insert(manifest, std::move(key), std::move(permission));
  }
  if (default_set) {
    trellis::PermissionGroup set{AclText(kDefaultSetIdentifier, resource), AclText(resource),
                                 AclList<AclText>(resource)};
    set.permissions.reserve(default_set->size());
    for (const std::string_view command : *default_set) {
      set.permissions.push_back(permission_identifier(kAllowPrefix, command, resource));
    }
    manifest.default_permission = std::move(set);
  }
  return manifest;
}

ManifestMap build_permission_manifests(std::pmr::memory_resource* resource) {
  ManifestMap manifests(resource);
  manifest_insert(manifests, AclText(kAppManifestKey, resource),
                  command_manifest(kOwnCommands, std::nullopt, resource));

  trellis::PermissionManifest core = empty_manifest(resource);
  core.default_permission = trellis::PermissionGroup{
      AclText(kDefaultSetIdentifier, resource), AclText(resource),
      AclList<AclText>(kCoreDefaultSet.begin(), kCoreDefaultSet.end(), resource)};
  manifest_insert(manifests, AclText(kCoreManifestKey, resource), std::move(core));

  for (const CoreGroup& group : kCoreGroups) {
    AclText key(resource);
    key.reserve(kCoreManifestPrefix.size() + group.name.size());
    key.append(kCoreManifestPrefix).append(group.name);
    manifest_insert(manifests, std::move(key),
                    command_manifest(group.commands, group.default_set, resource));
  }
  return manifests;
}

std::string_view expansion_error_text(ExpansionError::Kind kind) {
  switch (kind) {
    case ExpansionError::Kind::unknown_manifest:
      return "unknown manifest";
    case ExpansionError::Kind::unknown_identifier:
      return "unknown permission or set";
    case ExpansionError::Kind::cyclic_set:
      return "set refers to itself";
  }
  return "unknown expansion error";
}

std::expected<void, ExpansionError> expand_permission_references(
    const ManifestMap& manifests, std::string_view current_manifest,
    std::span<const std::string_view> references, std::vector<ExpandedPermission>& out) {
  Expander expander(manifests, out);
  for (const std::string_view reference : references) {
    if (auto done = expander.expand(current_manifest, reference); !done) return done;
  }
  return {};
}

AclText command_table_key(std::string_view manifest_key, std::string_view command,
                          std::pmr::memory_resource* resource) {
  if (manifest_key == kAppManifestKey) return AclText(command, resource);
  std::string_view group = manifest_key;
  if (group.starts_with(kCoreManifestPrefix)) group.remove_prefix(kCoreManifestPrefix.size());
  AclText key(resource);
  key.reserve(kPluginPrefix.size() + group.size() + 1 + command.size());
  key.append(kPluginPrefix).append(group).push_back('|');
  key.append(command);
  return key;
}

std::expected<void, ResolveError> resolve_capability(const Capability& capability,
                                                     trellis::CommandAuthority& authority) {
  std::vector<ExpandedPermission> granted;
  granted.reserve(128);
  if (auto expanded = expand_permission_references(authority.manifests, kAppManifestKey,
                                                   capability.permissions, granted);
      !expanded) {
    return resolve_error("permission reference", expanded.error().reference,
                         expansion_error_text(expanded.error().kind));
  }

  // Every rule holds the same patterns; each is compiled once and shared.
  std::pmr::memory_resource* const arena = authority.allowed_commands.get_allocator().resource();
  trellis::LabelGlobList windows(arena);
  windows.reserve(capability.window_patterns.size());
  for (const std::string_view text : capability.window_patterns) {
    auto glob = weburl::LabelGlob::compile(text);
    if (!glob) return resolve_error("window pattern", text, glob.error());
    windows.push_back(std::make_shared<const weburl::LabelGlob>(std::move(*glob)));
  }

  AclList<trellis::AccessRule> rules(arena);
  rules.reserve((capability.local_origin ? 1 : 0) + capability.remote_origin_patterns.size());
  if (capability.local_origin) {
    rules.push_back(trellis::AccessRule{trellis::LocalOrigin{},
                                        trellis::LabelGlobList(windows, arena),
                                        trellis::LabelGlobList(arena)});
  }
  for (const std::string_view text : capability.remote_origin_patterns) {
    auto pattern = weburl::OriginPattern::parse(text);
    if (!pattern) return resolve_error("remote origin pattern", text, pattern.error());
    rules.push_back(
        trellis::AccessRule{trellis::RemoteOriginPattern{
                                AclText(text, arena),
                                std::make_shared<const weburl::OriginPattern>(std::move(*pattern))},
                            trellis::LabelGlobList(windows, arena), trellis::LabelGlobList(arena)});
  }

  // Each key gets rules of its own (its own texts and lists); only the
  // compiled patterns are shared.
  const auto insert_all = [&](trellis::CommandTable& table, std::string_view manifest_key,
                              const AclList<AclText>& commands) {
    std::pmr::memory_resource* const resource = table.get_allocator().resource();
    for (const AclText& command : commands) {
      AclList<trellis::AccessRule> copy(resource);
      copy.reserve(rules.size());
      for (const trellis::AccessRule& rule : rules) {
        copy.push_back(trellis::copy_access_rule(rule, resource));
      }
      allowed_command_insert(table, command_table_key(manifest_key, command, resource),
                             std::move(copy));
    }
  };
  for (const ExpandedPermission& permission : granted) {
    insert_all(authority.allowed_commands, permission.manifest_key,
               permission.permission->commands_allow);
    insert_all(authority.denied_commands, permission.manifest_key,
               permission.permission->commands_deny);
  }
  return {};
}

trellis::CommandAuthority build_command_authority() {
  trellis::CommandAuthority authority(kAuthorityArenaBytes);
  // Built in the authority's own arena, so the move below takes it over
  // without copying a text.
  authority.manifests = build_permission_manifests(authority.resource());
  if (auto resolved = resolve_capability(kCapability, authority); !resolved) {
    trellis::fatal("the built-in permission model does not resolve", resolved.error().what);
  }
  authority.app_manifest_present = authority.manifests.contains(kAppManifestKey);
  return authority;
}

}  // namespace pelmo

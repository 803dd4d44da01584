#include "pelmo/config/permissions.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "fatal.h"
#include "weburl/pattern.h"

namespace pelmo {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

trellis::CommandPermission command_permission(std::string_view prefix, std::string_view command,
                                              bool allow) {
  trellis::CommandPermission permission;
  permission.identifier = permission_identifier(prefix, command);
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
    // The maps take std::string keys only; one buffer reused for every
    // lookup keeps the expansion from allocating per reference.
    scratch_.assign(manifest_key);
    const auto manifest = manifests_.find(scratch_);
    if (manifest == manifests_.end()) {
      return fail(ExpansionError::Kind::unknown_manifest, reference);
    }
    const trellis::PermissionManifest& m = manifest->second;

    scratch_.assign(identifier);
    if (const auto permission = m.permissions.find(scratch_); permission != m.permissions.end()) {
      out_.push_back({manifest->first, &permission->second});
      return {};
    }
    const trellis::PermissionGroup* set = nullptr;
    if (m.default_permission && m.default_permission->identifier == identifier) {
      set = &*m.default_permission;
    } else if (const auto named = m.permission_sets.find(scratch_);
               named != m.permission_sets.end()) {
      set = &named->second;
    }
    if (set == nullptr) return fail(ExpansionError::Kind::unknown_identifier, reference);

    // A set that reaches itself again would never end.
    if (std::ranges::find(open_sets_, set) != open_sets_.end()) {
      return fail(ExpansionError::Kind::cyclic_set, reference);
    }
    open_sets_.push_back(set);
    for (const std::string& member : set->permissions) {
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
  std::string scratch_;
};

// "<what> \"<text>\": <why>", the shape of every resolve error.
std::unexpected<ResolveError> resolve_error(std::string_view what, std::string_view text,
                                            std::string_view why) {
  std::string message;
  message.append(what).append(" \"").append(text).append("\": ").append(why);
  return std::unexpected(ResolveError{std::move(message)});
}

}  // namespace

std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string identifier;
  identifier.reserve(prefix.size() + command.size());
  identifier.append(prefix);
  for (const char c : command) identifier.push_back(c == '_' ? '-' : c);
  return identifier;
}

void permission_insert(trellis::PermissionManifest& manifest, std::string key,
                       trellis::CommandPermission permission) {
  manifest.permissions.insert_or_assign(std::move(key), std::move(permission));
}

void manifest_insert(ManifestMap& manifests, std::string key,
                     trellis::PermissionManifest manifest) {
  manifests.insert_or_assign(std::move(key), std::move(manifest));
}

void allowed_command_insert(trellis::CommandTable& table, std::string name,
                            std::vector<trellis::AccessRule> rules) {
  table.insert_or_assign(std::move(name), std::move(rules));
}

trellis::PermissionManifest command_manifest(
    std::span<const std::string_view> commands,
    std::optional<std::span<const std::string_view>> default_set) {
  trellis::PermissionManifest manifest;
  for (const std::string_view command : commands) {
    auto permission = command_permission(kAllowPrefix, command, true);
    std::string key = permission.identifier;
    permission_insert(manifest, std::move(key), std::move(permission));
  }
  for (const std::string_view command : commands) {
    auto permission = command_permission(kDenyPrefix, command, false);
    std::string key = permission.identifier;
    permission_insert(manifest, std::move(key), std::move(permission));
  }
  if (default_set) {
    trellis::PermissionGroup set;
    set.identifier = kDefaultSetIdentifier;
    set.permissions.reserve(default_set->size());
    for (const std::string_view command : *default_set) {
      set.permissions.push_back(permission_identifier(kAllowPrefix, command));
    }
    manifest.default_permission = std::move(set);
  }
  return manifest;
}

ManifestMap build_permission_manifests() {
  ManifestMap manifests;
  manifest_insert(manifests, std::string(kAppManifestKey),
                  command_manifest(kOwnCommands, std::nullopt));

  trellis::PermissionManifest core;
  core.default_permission = trellis::PermissionGroup{
      std::string(kDefaultSetIdentifier), std::string(),
      std::vector<std::string>(kCoreDefaultSet.begin(), kCoreDefaultSet.end())};
  manifest_insert(manifests, std::string(kCoreManifestKey), std::move(core));

  for (const CoreGroup& group : kCoreGroups) {
    std::string key;
    key.reserve(kCoreManifestPrefix.size() + group.name.size());
    key.append(kCoreManifestPrefix).append(group.name);
    manifest_insert(manifests, std::move(key), command_manifest(group.commands, group.default_set));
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

std::string command_table_key(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == kAppManifestKey) return std::string(command);
  std::string_view group = manifest_key;
  if (group.starts_with(kCoreManifestPrefix)) group.remove_prefix(kCoreManifestPrefix.size());
  std::string key;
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
  std::vector<std::shared_ptr<const weburl::LabelGlob>> windows;
  windows.reserve(capability.window_patterns.size());
  for (const std::string_view text : capability.window_patterns) {
    auto glob = weburl::LabelGlob::compile(text);
    if (!glob) return resolve_error("window pattern", text, glob.error());
    windows.push_back(std::make_shared<const weburl::LabelGlob>(std::move(*glob)));
  }

  std::vector<trellis::AccessRule> rules;
  rules.reserve((capability.local_origin ? 1 : 0) + capability.remote_origin_patterns.size());
  if (capability.local_origin) {
    rules.push_back(trellis::AccessRule{trellis::LocalOrigin{}, windows, {}});
  }
  for (const std::string_view text : capability.remote_origin_patterns) {
    auto pattern = weburl::OriginPattern::parse(text);
    if (!pattern) return resolve_error("remote origin pattern", text, pattern.error());
    rules.push_back(trellis::AccessRule{
        trellis::RemoteOriginPattern{
            std::string(text), std::make_shared<const weburl::OriginPattern>(std::move(*pattern))},
        windows,
        {}});
  }

  for (const ExpandedPermission& permission : granted) {
    for (const std::string& command : permission.permission->commands_allow) {
      allowed_command_insert(authority.allowed_commands,
                             command_table_key(permission.manifest_key, command), rules);
    }
    for (const std::string& command : permission.permission->commands_deny) {
      allowed_command_insert(authority.denied_commands,
                             command_table_key(permission.manifest_key, command), rules);
    }
  }
  return {};
}

trellis::CommandAuthority build_command_authority() {
  trellis::CommandAuthority authority;
  authority.manifests = build_permission_manifests();
  if (auto resolved = resolve_capability(kCapability, authority); !resolved) {
    detail::fatal("the built-in permission model does not resolve", resolved.error().what);
  }
  authority.app_manifest_present = authority.manifests.contains(std::string(kAppManifestKey));
  return authority;
}

}  // namespace pelmo

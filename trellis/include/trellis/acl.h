// The command permission model as the framework reads it: permission
// manifests, the resolved allowed and denied command tables, and the access
// check run for every page invoke. Pure data and logic: no GTK here.
#pragma once

#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "weburl/pattern.h"
#include "weburl/url.h"

namespace trellis {

// Every text, list and map of the permission model is a std::pmr type. The
// command authority hands its own arena to whatever it holds, so building
// the whole model costs a handful of allocations instead of one per text;
// values made with another resource (the default one, in tests) can be
// stored too: the containers copy or keep them as the allocators require.
using AclText = std::pmr::string;
template <typename T>
using AclList = std::pmr::vector<T>;
// std::less<> so that lookups take a string_view and allocate nothing.
template <typename T>
using AclMap = std::pmr::map<AclText, T, std::less<>>;

// One permission of a manifest: it allows or denies commands by name.
struct CommandPermission {
  AclText identifier;
  std::optional<AclText> description;
  AclList<AclText> commands_allow;
  AclList<AclText> commands_deny;
  // Scopes, platforms and version are never used by this framework's
  // applications; they are kept absent.
};

// A named group of permission references ("allow-x" or "manifest:identifier").
struct PermissionGroup {
  AclText identifier;
  AclText description;
  AclList<AclText> permissions;
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_permission;
  AclMap<CommandPermission> permissions;
  AclMap<PermissionGroup> permission_sets;
};

// A compiled remote origin pattern, with the text it was made from. Rules may
// share the compiled pattern.
struct RemoteOriginPattern {
  AclText source_text;
  std::shared_ptr<const weburl::OriginPattern> compiled;
};

struct LocalOrigin {};
using RuleOrigin = std::variant<LocalOrigin, RemoteOriginPattern>;

using LabelGlobList = AclList<std::shared_ptr<const weburl::LabelGlob>>;

struct AccessRule {
  RuleOrigin origin;
  LabelGlobList window_patterns;
  LabelGlobList webview_patterns;
  // No rule of this framework's applications carries a scope.
};

// A copy of `rule` whose texts and lists live in `resource`; the compiled
// patterns are shared, not copied.
AccessRule copy_access_rule(const AccessRule& rule, std::pmr::memory_resource* resource);

// Command name -> rules.
using CommandTable = AclMap<AclList<AccessRule>>;

// The permission model of an application. It owns an arena from which all
// its maps, lists and texts allocate by default; the arena is held through a
// pointer, so moving the authority keeps every address inside it valid.
// Not copyable: a copy would have to rebuild every text in a new arena.
struct CommandAuthority {
 private:
  // First member: destroyed after everything allocated from it.
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;

 public:
  CommandAuthority();
  // `first_block_bytes`: the arena's first block. A builder that knows its
  // model's size makes it fit in one block; the default suits small tables.
  explicit CommandAuthority(std::size_t first_block_bytes);
  CommandAuthority(CommandAuthority&&) noexcept = default;
  // The containers' allocators do not follow a move assignment, so the
  // authority is rebuilt in place around the other's arena instead.
  CommandAuthority& operator=(CommandAuthority&& other) noexcept;
  CommandAuthority(const CommandAuthority&) = delete;
  CommandAuthority& operator=(const CommandAuthority&) = delete;
  ~CommandAuthority() = default;

  // The arena everything here allocates from; pass it to whatever is built
  // to be stored here. Null in a moved-from authority, which may only be
  // destroyed or assigned to: its empty maps still name the arena it gave up.
  std::pmr::memory_resource* resource() const noexcept { return arena_.get(); }

  AclMap<PermissionManifest> manifests;
  CommandTable allowed_commands;
  CommandTable denied_commands;
  // True when the application's own manifest ("__app-acl__") is present:
  // then every command, the application's own included, is checked.
  bool app_manifest_present = false;
};

// Where one call comes from: the local front end, or a remote page.
struct CallerLocal {};
struct CallerRemote {
  const weburl::Url* url;  // the calling page's address, owned by the caller
};
using CallerOrigin = std::variant<CallerLocal, CallerRemote>;

// The rules that allow a call, in table order; empty means no access.
// Fills `out` (cleared first) so a caller can reuse its storage per call.
void match_access_rules(const CommandAuthority& authority, std::string_view command,
                        std::string_view window_label, std::string_view webview_label,
                        const CallerOrigin& caller, std::vector<const AccessRule*>& out);

// Whether the check applies to a call at all.
bool access_check_applies(const CommandAuthority& authority, std::string_view command,
                          const CallerOrigin& caller);

// The refusal text of a call with no access: "Command {} not allowed by ACL".
std::string not_allowed_text(std::string_view command);

}  // namespace trellis

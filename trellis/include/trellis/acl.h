// The command permission model as the framework reads it: permission
// manifests, the resolved allowed and denied command tables, and the access
// check run for every page invoke. Pure data and logic: no GTK here.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "weburl/pattern.h"
#include "weburl/url.h"

namespace trellis {

// One permission of a manifest: it allows or denies commands by name.
struct CommandPermission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  // Scopes, platforms and version are never used by this framework's
  // applications; they are kept absent.
};

// A named group of permission references ("allow-x" or "manifest:identifier").
struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_permission;
  std::map<std::string, CommandPermission> permissions;
  std::map<std::string, PermissionGroup> permission_sets;
};

// A compiled remote origin pattern, with the text it was made from. Rules may
// share the compiled pattern.
struct RemoteOriginPattern {
  std::string source_text;
  std::shared_ptr<const weburl::OriginPattern> compiled;
};

struct LocalOrigin {};
using RuleOrigin = std::variant<LocalOrigin, RemoteOriginPattern>;

struct AccessRule {
  RuleOrigin origin;
  std::vector<std::shared_ptr<const weburl::LabelGlob>> window_patterns;
  std::vector<std::shared_ptr<const weburl::LabelGlob>> webview_patterns;
  // No rule of this framework's applications carries a scope.
};

// Command name -> rules. std::less<> so that lookups take a string_view.
using CommandTable = std::map<std::string, std::vector<AccessRule>, std::less<>>;

struct CommandAuthority {
  std::map<std::string, PermissionManifest> manifests;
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

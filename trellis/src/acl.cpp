#include "trellis/acl.h"

#include <string>

namespace trellis {
namespace {

bool origin_matches(const RuleOrigin& rule, const CallerOrigin& caller) {
  if (std::holds_alternative<LocalOrigin>(rule)) {
    return std::holds_alternative<CallerLocal>(caller);
  }
  const auto* remote = std::get_if<CallerRemote>(&caller);
  return remote != nullptr && remote->url != nullptr &&
         std::get<RemoteOriginPattern>(rule).compiled->matches(*remote->url);
}

bool any_label_matches(const std::vector<std::shared_ptr<const weburl::LabelGlob>>& globs,
                       std::string_view label) {
  for (const auto& glob : globs) {
    if (glob->matches(label)) return true;
  }
  return false;
}

}  // namespace

void match_access_rules(const CommandAuthority& authority, std::string_view command,
                        std::string_view window_label, std::string_view webview_label,
                        const CallerOrigin& caller, std::vector<const AccessRule*>& out) {
  out.clear();
  if (authority.denied_commands.contains(command)) return;
  const auto it = authority.allowed_commands.find(command);
  if (it == authority.allowed_commands.end()) return;
  for (const AccessRule& rule : it->second) {
    // The origin is the cheaper test and rules out most rules first.
    if (!origin_matches(rule.origin, caller)) continue;
    if (any_label_matches(rule.webview_patterns, webview_label) ||
        any_label_matches(rule.window_patterns, window_label)) {
      out.push_back(&rule);
    }
  }
}

bool access_check_applies(const CommandAuthority& authority, std::string_view command,
                          const CallerOrigin& caller) {
  return authority.app_manifest_present || command.starts_with("plugin:") ||
         std::holds_alternative<CallerRemote>(caller);
}

std::string not_allowed_text(std::string_view command) {
  std::string text = "Command ";
  text.append(command);
  text.append(" not allowed by ACL");
  return text;
}

}  // namespace trellis

#include "trellis/acl.h"

#include <memory>
#include <string>

namespace trellis {
namespace {

// Whether the caller is of the rule's kind of origin: a variant test, much
// cheaper than matching a remote pattern.
bool origin_kind_matches(const RuleOrigin& rule, const CallerOrigin& caller) {
  if (std::holds_alternative<LocalOrigin>(rule)) {
    return std::holds_alternative<CallerLocal>(caller);
  }
  const auto* remote = std::get_if<CallerRemote>(&caller);
  return remote != nullptr && remote->url != nullptr;
}

bool any_label_matches(const LabelGlobList& globs, std::string_view label) {
  for (const auto& glob : globs) {
    if (glob->matches(label)) return true;
  }
  return false;
}

// A first block for a table of a few commands; the arena grows from there.
// The block is taken on first use, so an authority left empty costs none.
constexpr std::size_t kSmallFirstBlock = 4 * 1024;

}  // namespace

CommandAuthority::CommandAuthority() : CommandAuthority(kSmallFirstBlock) {}

CommandAuthority::CommandAuthority(std::size_t first_block_bytes)
    : arena_(std::make_unique<std::pmr::monotonic_buffer_resource>(first_block_bytes)),
      manifests(arena_.get()),
      allowed_commands(arena_.get()),
      denied_commands(arena_.get()) {}

CommandAuthority& CommandAuthority::operator=(CommandAuthority&& other) noexcept {
  if (this != &other) {
    std::destroy_at(this);
    std::construct_at(this, std::move(other));
  }
  return *this;
}

AccessRule copy_access_rule(const AccessRule& rule, std::pmr::memory_resource* resource) {
  AccessRule copy{LocalOrigin{}, LabelGlobList(rule.window_patterns, resource),
                  LabelGlobList(rule.webview_patterns, resource)};
  if (const auto* remote = std::get_if<RemoteOriginPattern>(&rule.origin)) {
    copy.origin = RemoteOriginPattern{AclText(remote->source_text, resource), remote->compiled};
  }
  return copy;
}

void match_access_rules(const CommandAuthority& authority, std::string_view command,
                        std::string_view window_label, std::string_view webview_label,
                        const CallerOrigin& caller, std::vector<const AccessRule*>& out) {
  out.clear();
  if (authority.denied_commands.contains(command)) return;
  const auto it = authority.allowed_commands.find(command);
  if (it == authority.allowed_commands.end()) return;
  for (const AccessRule& rule : it->second) {
    // Cheapest test first: the kind of origin, then the labels, and the
    // remote pattern only for a rule that could still allow the call.
    if (!origin_kind_matches(rule.origin, caller)) continue;
    if (!any_label_matches(rule.webview_patterns, webview_label) &&
        !any_label_matches(rule.window_patterns, window_label)) {
      continue;
    }
    if (const auto* pattern = std::get_if<RemoteOriginPattern>(&rule.origin);
        pattern != nullptr && !pattern->compiled->matches(*std::get<CallerRemote>(caller).url)) {
      continue;
    }
    out.push_back(&rule);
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

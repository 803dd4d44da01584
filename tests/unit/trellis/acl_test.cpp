// The access check's rule matching, against a table shaped like the
// application's: Local first, then remote origin patterns, each rule with
// the same window-label patterns.
#include "trellis/acl.h"

#include <gtest/gtest.h>

namespace {

using trellis::AccessRule;
using trellis::CallerLocal;
using trellis::CallerOrigin;
using trellis::CallerRemote;
using trellis::CommandAuthority;

// Shared and const, so a rule can be copied without compiling its pattern again.
std::shared_ptr<const weburl::LabelGlob> glob(const char* text) {
  return std::make_shared<const weburl::LabelGlob>(weburl::LabelGlob::compile(text).value());
}

// Carries the pattern twice, as written and compiled; the arena test below looks at both, since
// the text is copied into the arena while the compiled form is shared.
trellis::RuleOrigin remote(const char* pattern) {
  return trellis::RemoteOriginPattern{pattern, std::make_shared<const weburl::OriginPattern>(
                                                   weburl::OriginPattern::parse(pattern).value())};
}

// The order is part of the tests: expected lists name these rules by position, 1 for local, 2 for
// app, 3 for www and 4 for the wildcard.
trellis::AclList<AccessRule> four_rules() {
  trellis::AclList<AccessRule> rules;
  // The first element is spelled out as a RuleOrigin so that the braced list has one element type.
  // The loop variable is a copy, because list elements are const and could not be moved from.
  for (auto origin : {trellis::RuleOrigin(trellis::LocalOrigin{}), remote("https://app.pelmo.ir"),
                      remote("https://www.pelmo.ir"), remote("https://*.pelmo.ir")}) {
    AccessRule rule;
    rule.origin = std::move(origin);
    // No webview patterns are set, so these rules can match by window label alone.
    rule.window_patterns = {glob("main"), glob("pelmo-battle-*"), glob("private-*")};
    rules.push_back(std::move(rule));
  }
  return rules;
}

// Both commands get the same four rules, so a difference between them can only come from the
// command name; a name outside these two has no table entry at all.
class AclTest : public ::testing::Test {
 protected:
  AclTest() {
    authority_.app_manifest_present = true;
    authority_.allowed_commands.emplace("pelmo_window_ctl", four_rules());
    authority_.allowed_commands.emplace("plugin:window|inner_size", four_rules());
  }

  // Indexes (1-based) of the matching rules, in table order.
  std::vector<int> match(std::string_view command, std::string_view label,
                         const std::optional<std::string>& url) {
    // Declared outside the branch because CallerRemote keeps a pointer to it, which has to stay
    // valid until the matching call is done.
    std::optional<weburl::Url> parsed;
    CallerOrigin caller = CallerLocal{};
    if (url) {
      parsed = weburl::Url::parse(*url).value();
      caller = CallerRemote{&*parsed};
    }
    std::vector<const AccessRule*> out{nullptr};  // the call must clear it
    // One label is given for both the window and the webview, which lets the webview pattern test
    // use this helper too.
    trellis::match_access_rules(authority_, command, label, label, caller, out);
    // For a command without an entry this is the end iterator. It is dereferenced only for a
    // non-null match, so an unknown command gives an empty list without touching it.
    const auto& rules = authority_.allowed_commands.find(command);
    std::vector<int> indexes;
    for (const AccessRule* rule : out) {
      // The matches point into the table's own storage, so the subtraction gives the position: the
      // www rule at offset 2 becomes 3. A null left over in the output becomes 0, which no
      // expected list contains.
      indexes.push_back(rule == nullptr ? 0 : static_cast<int>(rule - rules->second.data()) + 1);
    }
    return indexes;
  }

  CommandAuthority authority_;
};

struct Case {
  const char* command;
  const char* label;
  std::optional<std::string> url;  // absent: the local front end
  std::vector<int> rules;
};

// The app address fits its exact rule and the wildcard, hence {2, 4}; deep.sub fits the wildcard
// alone, and the bare domain fits none. Port 443 is the https default and changes nothing, while
// 8443 or plain http matches no rule. In labels the star may stand for nothing, so "private-"
// matches but "private" does not. Labels and command names are compared with case, and a trailing
// space makes another command.
TEST_F(AclTest, MatchesByOriginAndWindowLabel) {
  const Case cases[] = {
      {"pelmo_window_ctl", "main", "https://app.pelmo.ir/app/crypto-wallet?standalone=1", {2, 4}},
      {"pelmo_window_ctl", "main", "https://www.pelmo.ir/", {3, 4}},
      {"pelmo_window_ctl", "main", "https://deep.sub.pelmo.ir/x", {4}},
      {"pelmo_window_ctl", "main", "https://pelmo.ir/", {}},
      {"pelmo_window_ctl", "main", "http://app.pelmo.ir/", {}},
      {"pelmo_window_ctl", "main", "https://app.pelmo.ir:8443/", {}},
      {"pelmo_window_ctl", "main", "https://app.pelmo.ir:443/", {2, 4}},
      {"pelmo_window_ctl", "main", "https://app.pelmo.ir", {2, 4}},
      {"pelmo_window_ctl", "main", "https://foreign.example/", {}},
      {"pelmo_window_ctl", "main", std::nullopt, {1}},
      {"pelmo_window_ctl", "pelmo-game", std::nullopt, {}},
      {"pelmo_window_ctl", "pelmo-game", "https://app.pelmo.ir/", {}},
      {"pelmo_window_ctl", "pelmo-battle-", "https://app.pelmo.ir/", {2, 4}},
      {"pelmo_window_ctl", "private-", std::nullopt, {1}},
      {"pelmo_window_ctl", "private", std::nullopt, {}},
      {"pelmo_window_ctl", "Main", std::nullopt, {}},
      {"pelmo_window_ctl", "main2", std::nullopt, {}},
      {"plugin:window|inner_size", "main", "https://app.pelmo.ir/", {2, 4}},
      {"plugin:window|set_title", "main", "https://app.pelmo.ir/", {}},
      {"PELMO_WINDOW_CTL", "main", "https://app.pelmo.ir/", {}},
      {"pelmo_window_ctl ", "main", "https://app.pelmo.ir/", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match(c.command, c.label, c.url), c.rules)
        << c.command << " in " << c.label << " from " << c.url.value_or("local");
  }
}

// A remote caller with no address must not fall back to being local either: rule 1 would accept
// the label "main", so the empty result covers that as well.
TEST_F(AclTest, RemoteCallerWithoutAddressMatchesNoRemoteRule) {
  CallerOrigin caller = CallerRemote{nullptr};
  std::vector<const AccessRule*> out;
  trellis::match_access_rules(authority_, "pelmo_window_ctl", "main", "main", caller, out);
  EXPECT_TRUE(out.empty());
}

TEST_F(AclTest, DeniedTableWins) {
  // The allowed entry for the same command stays in place, so the empty result below is due to the
  // denied table. The second expectation shows that the denial does not spread to another command.
  authority_.denied_commands.emplace("pelmo_window_ctl", four_rules());
  EXPECT_TRUE(match("pelmo_window_ctl", "main", std::nullopt).empty());
  EXPECT_EQ(match("plugin:window|inner_size", "main", std::nullopt), std::vector<int>{1});
}

TEST_F(AclTest, WebviewPatternsMatchTooWhenPresent) {
  auto rules = four_rules();
  // With the window patterns gone, rule 1 can match only through its webview pattern.
  rules[0].window_patterns.clear();
  rules[0].webview_patterns = {glob("main")};
  // The fixture has already stored this command, and emplace would keep the old rules;
  // insert_or_assign replaces them.
  authority_.allowed_commands.insert_or_assign("pelmo_window_ctl", std::move(rules));
  EXPECT_EQ(match("pelmo_window_ctl", "main", std::nullopt), std::vector<int>{1});
}

// The authority's arena moves with it: rules copied into the arena keep
// their addresses through a move and a move assignment, and stay readable
// after the moved-from authorities are gone.
TEST(CommandAuthorityArena, MovesKeepEveryRuleInPlace) {
  // On the heap, so that the source can be destroyed before the moved rules are read.
  auto authority = std::make_unique<CommandAuthority>();
  std::pmr::memory_resource* const arena = authority->resource();
  const auto originals = four_rules();
  // The list is built on the arena from the start, and each rule is copied with the same arena, so
  // moving the list into the table has no need to allocate elsewhere. The checks below look at the
  // list, a rule's text and its patterns one by one.
  trellis::AclList<AccessRule> rules(arena);
  for (const AccessRule& rule : originals) rules.push_back(trellis::copy_access_rule(rule, arena));
  authority->allowed_commands.emplace("pelmo_window_ctl", std::move(rules));

  const auto& stored = authority->allowed_commands.find("pelmo_window_ctl")->second;
  const auto& remote = std::get<trellis::RemoteOriginPattern>(stored[1].origin);
  EXPECT_EQ(stored.get_allocator().resource(), arena);
  EXPECT_EQ(remote.source_text.get_allocator().resource(), arena);
  EXPECT_EQ(stored[1].window_patterns.get_allocator().resource(), arena);
  // The compiled pattern is shared, not copied.
  EXPECT_EQ(remote.compiled, std::get<trellis::RemoteOriginPattern>(originals[1].origin).compiled);
  // This address is the measure for the whole test: after both moves the first rule must still be
  // here.
  const AccessRule* const first = &stored[0];

  CommandAuthority moved(std::move(*authority));
  authority.reset();
  CommandAuthority target;
  // The target already holds something, so the assignment has to drop existing rules and take over
  // the other arena, not merely fill an empty object.
  target.allowed_commands.emplace("other", four_rules());
  target = std::move(moved);

  EXPECT_EQ(target.resource(), arena);
  EXPECT_FALSE(target.allowed_commands.contains("other"));
  const auto& now = target.allowed_commands.find("pelmo_window_ctl")->second;
  EXPECT_EQ(&now[0], first);
  EXPECT_EQ(std::get<trellis::RemoteOriginPattern>(now[1].origin).source_text,
            "https://app.pelmo.ir");
  std::vector<const AccessRule*> out;
  trellis::match_access_rules(target, "pelmo_window_ctl", "main", "main", CallerLocal{}, out);
  EXPECT_EQ(out, std::vector<const AccessRule*>{first});
}

// Without an app manifest only a plain command name from the local front end goes unchecked. A
// plugin command or a remote caller is enough to bring the check in, and once the manifest is
// present the local plain command is checked too.
TEST(AccessCheckApplies, ByManifestNameAndCaller) {
  CommandAuthority authority;
  const weburl::Url url = weburl::Url::parse("https://app.pelmo.ir/").value();
  const CallerOrigin local = CallerLocal{}, far = CallerRemote{&url};
  EXPECT_FALSE(trellis::access_check_applies(authority, "own", local));
  EXPECT_TRUE(trellis::access_check_applies(authority, "plugin:app|name", local));
  EXPECT_TRUE(trellis::access_check_applies(authority, "own", far));
  authority.app_manifest_present = true;
  EXPECT_TRUE(trellis::access_check_applies(authority, "own", local));
}

TEST(NotAllowedText, NamesTheCommandAsSent) {
  EXPECT_EQ(trellis::not_allowed_text("plugin:event|listen"),
            "Command plugin:event|listen not allowed by ACL");
}

}  // namespace

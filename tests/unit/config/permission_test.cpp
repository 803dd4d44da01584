// The permission model: the eleven manifests, set-reference expansion and
// the allowed-command table resolved from the capability.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelmo/build_settings.h"
#include "pelmo/config/app_context.h"
#include "pelmo/config/permissions.h"

namespace pelmo {
namespace {

using trellis::CommandPermission;
using trellis::PermissionGroup;
using trellis::PermissionManifest;

// Checks the permission model from its manifests to the table of allowed commands, then the rules
// by which references are expanded. The model tests share one context, built once per suite on the
// test's own thread, and only read its authority. They compare names, counts and order with
// literal lists, so a change to a manifest or a default set has to be repeated here. The expansion
// tests build three small manifests afresh for each test, expand references against them, and
// resolve whole capabilities into the allowed and denied tables of a local authority.
class PermissionModelTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { context_ = new trellis::AppContext(app_context({})); }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  static const trellis::CommandAuthority& authority() { return context_->command_authority; }
  // at() throws for a key that is not in the map, so a misspelt manifest name ends the test with
  // an error.
  static const PermissionManifest& manifest(const std::string& key) {
    return authority().manifests.at(trellis::AclText(key));
  }

 private:
  static trellis::AppContext* context_;
};
trellis::AppContext* PermissionModelTest::context_ = nullptr;

// Keeps the map's own iteration order, so comparing the result with a list checks the order as
// well as the content.
std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.emplace_back(key);
  return keys;
}

// A list of the model's texts as plain strings, to compare with a literal list.
std::vector<std::string> texts(const trellis::AclList<trellis::AclText>& list) {
  return {list.begin(), list.end()};
}

TEST(PermissionIdentifier, ReplacesEveryUnderscore) {
  EXPECT_EQ(permission_identifier("allow-", "pelmo_signin_forget_here"),
            "allow-pelmo-signin-forget-here");
  EXPECT_EQ(permission_identifier("deny-", "tts_available"), "deny-tts-available");
  EXPECT_EQ(permission_identifier("allow-", "set_as_windows_menu_for_nsapp"),
            "allow-set-as-windows-menu-for-nsapp");
  // Only underscores change; letter case is kept.
  EXPECT_EQ(permission_identifier("allow-", "Mixed_Case"), "allow-Mixed-Case");
  EXPECT_EQ(permission_identifier("allow-", "close"), "allow-close");
}

// "__app-acl__" comes first because "_" (0x5F) sorts before "c" (0x63), and "core" precedes
// "core:app" because a prefix sorts before its extensions.
TEST_F(PermissionModelTest, ManifestsInByteOrderOfKeys) {
  EXPECT_EQ(keys_of(authority().manifests),
            (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image",
                                      "core:menu", "core:path", "core:resources", "core:tray",
                                      "core:webview", "core:window"}));
}

// What one core manifest should hold. The permissions are twice the commands, since each command
// has an allow and a deny form: core:app has 15 commands and 30 permissions.
struct ManifestCounts {
  std::string key;
  std::size_t commands, permissions, default_members;
};

TEST_F(PermissionModelTest, CountsPerManifest) {
  const ManifestCounts want[] = {
      {"core:app", 15, 30, 8},   {"core:event", 4, 8, 4},     {"core:image", 5, 10, 5},
      {"core:menu", 22, 44, 22}, {"core:path", 8, 16, 8},     {"core:resources", 1, 2, 1},
      {"core:tray", 12, 24, 12}, {"core:webview", 18, 36, 4}, {"core:window", 78, 156, 28},
  };
  std::size_t commands = 0, permissions = 0, members = 0;
  for (const ManifestCounts& w : want) {
    SCOPED_TRACE(w.key);
    const PermissionManifest& m = manifest(w.key);
    std::size_t allows = 0;
    // Counting the permissions with a non-empty allow list counts the commands, because an allow
    // permission names exactly one, as EveryPermissionHasOneCommandAndNothingElse checks.
    for (const auto& [id, permission] : m.permissions) allows += !permission.commands_allow.empty();
    EXPECT_EQ(allows, w.commands);
    EXPECT_EQ(m.permissions.size(), w.permissions);
    // Must be an ASSERT: the next line reads through the optional.
    ASSERT_TRUE(m.default_permission.has_value());
    EXPECT_EQ(m.default_permission->permissions.size(), w.default_members);
    commands += allows;
    permissions += m.permissions.size();
    members += m.default_permission->permissions.size();
  }
  // The sums are taken from the model, not from the table above: 163 commands, twice that in
  // permissions, and 92 default members, which are the core part of the allowed table.
  EXPECT_EQ(commands, 163u);
  EXPECT_EQ(permissions, 326u);
  EXPECT_EQ(members, 92u);

  const PermissionManifest& app = manifest("__app-acl__");
  // An allow and a deny for each of the application's 20 own commands.
  EXPECT_EQ(app.permissions.size(), 40u);
  EXPECT_FALSE(app.default_permission.has_value());

  // "core" has no commands of its own. Its default set only points at the default sets of the nine
  // groups, in an order that is not byte order.
  const PermissionManifest& core = manifest("core");
  EXPECT_TRUE(core.permissions.empty());
  ASSERT_TRUE(core.default_permission.has_value());
  EXPECT_EQ(texts(core.default_permission->permissions),
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST_F(PermissionModelTest, EveryPermissionHasOneCommandAndNothingElse) {
  std::size_t total = 0;
  for (const auto& [key, m] : authority().manifests) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(m.permission_sets.empty());
    if (m.default_permission) {
      EXPECT_EQ(m.default_permission->identifier, "default");
      EXPECT_EQ(m.default_permission->description, "");
    }
    for (const auto& [id, p] : m.permissions) {
      SCOPED_TRACE(id);
      ++total;
      // The identifier is stored twice, as the map key and inside the permission, and the two must
      // agree.
      EXPECT_EQ(p.identifier, id);
      EXPECT_FALSE(p.description.has_value());
      const bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-"));
      // Picks the list that the prefix promises to be filled. For "deny-tts-stop" that is
      // commands_deny, while commands_allow must stay empty.
      const auto& named = allow ? p.commands_allow : p.commands_deny;
      const auto& other = allow ? p.commands_deny : p.commands_allow;
      ASSERT_EQ(named.size(), 1u);
      EXPECT_TRUE(other.empty());
      // The check goes from command to identifier because the way back is not unique: a hyphen in
      // the identifier may have been an underscore or a hyphen in the command.
      EXPECT_EQ(permission_identifier(allow ? "allow-" : "deny-", named[0]), id);
    }
  }
  // The 326 core permissions and the application's 40.
  EXPECT_EQ(total, 366u);
}

TEST_F(PermissionModelTest, NamedPermissions) {
  const auto& app = manifest("__app-acl__").permissions;
  EXPECT_EQ(texts(app.at("allow-pelmo-signin-forget-here").commands_allow),
            std::vector<std::string>{"pelmo_signin_forget_here"});
  EXPECT_EQ(texts(app.at("deny-tts-available").commands_deny),
            std::vector<std::string>{"tts_available"});
  // Every "allow-" key sorts before every "deny-" key, so the two ends of the map are the first
  // allow and the last deny.
  EXPECT_EQ(app.begin()->first, "allow-kesto-devtools");
  EXPECT_EQ(app.rbegin()->first, "deny-tts-stop");

  EXPECT_TRUE(manifest("core:menu").permissions.contains("allow-set-as-windows-menu-for-nsapp"));
  EXPECT_EQ(keys_of(manifest("core:resources").permissions),
            (std::vector<std::string>{"allow-close", "deny-close"}));
  EXPECT_EQ(texts(manifest("core:resources").default_permission->permissions),
            std::vector<std::string>{"allow-close"});
  // The same command stays distinct by group.
  for (const char* group : {"core:image", "core:menu", "core:tray"}) {
    EXPECT_TRUE(manifest(group).permissions.contains("allow-new")) << group;
  }
  for (const char* group : {"core:menu", "core:tray", "core:window"}) {
    EXPECT_TRUE(manifest(group).permissions.contains("allow-set-icon")) << group;
  }
  // Default sets keep their own order, which is not byte order.
  EXPECT_EQ(
      texts(manifest("core:app").default_permission->permissions),
      (std::vector<std::string>{"allow-version", "allow-name", "allow-trellis-version",
                                "allow-identifier", "allow-bundle-type", "allow-register-listener",
                                "allow-remove-listener", "allow-supports-multiple-windows"}));
  // In byte order the two ends would be allow-activity-name and allow-title, so these checks catch
  // a default set that has been sorted.
  EXPECT_EQ(manifest("core:window").default_permission->permissions.front(),
            "allow-get-all-windows");
  EXPECT_EQ(manifest("core:window").default_permission->permissions.back(),
            "allow-internal-toggle-maximize");
}

// The expected table: the 92 core commands of the default sets and the 20
// own commands, in byte order.
std::vector<std::string> expected_table_keys() {
  // The list is never sorted, so it has to be written in table order. These 17 names come first
  // because "k" and "pe" sort before the "pl" of "plugin:".
  std::vector<std::string> keys = {
      "kesto_devtools",           "kesto_private_window", "kesto_set_options",
      "pelmo_app_ready",          "pelmo_gate_open",      "pelmo_gate_show",
      "pelmo_open_app_window",    "pelmo_open_window",    "pelmo_signin_forget",
      "pelmo_signin_forget_here", "pelmo_signin_mint",    "pelmo_signin_share",
      "pelmo_signin_state",       "pelmo_update_begin",   "pelmo_update_chunk",
      "pelmo_update_install",     "pelmo_window_ctl"};
  // Adds one core group under its table keys, so "version" in "app" becomes "plugin:app|version".
  // Groups must be added in byte order, and so must the commands within each one.
  const auto group = [&](std::string name, std::vector<std::string> commands) {
    for (const auto& c : commands) keys.push_back("plugin:" + name + "|" + c);
  };
  group("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                "supports_multiple_windows", "trellis_version", "version"});
  group("event", {"emit", "emit_to", "listen", "unlisten"});
  group("image", {"from_bytes", "from_path", "new", "rgba", "size"});
  group("menu", {"append",
                 "create_default",
                 "get",
                 "insert",
                 "is_checked",
                 "is_enabled",
                 "items",
                 "new",
                 "popup",
                 "prepend",
                 "remove",
                 "remove_at",
                 "set_accelerator",
                 "set_as_app_menu",
                 "set_as_help_menu_for_nsapp",
                 "set_as_window_menu",
                 "set_as_windows_menu_for_nsapp",
                 "set_checked",
                 "set_enabled",
                 "set_icon",
                 "set_text",
                 "text"});
  group("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                 "resolve_directory"});
  group("resources", {"close"});
  group("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                 "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                 "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  group("webview",
        {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  group("window",
        {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
         "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
         "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
         "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
         "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
         "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
         "scale_factor",       "scene_identifier",   "theme",           "title"});
  // The last three of the 20 own commands stand apart from the others because "t" sorts after
  // "plugin:".
  for (const char* own : {"tts_available", "tts_speak", "tts_stop"}) keys.push_back(own);
  return keys;
}

TEST_F(PermissionModelTest, AllowedTableKeys) {
  const auto want = expected_table_keys();
  // Checks the literal list itself first, so a name dropped from it is not mistaken for an error
  // in the model.
  ASSERT_EQ(want.size(), 112u);
  EXPECT_EQ(keys_of(authority().allowed_commands), want);
  // The application's capability grants no deny permission, so this table stays empty.
  // GrantedDenyFillsTheDeniedTable covers the other case.
  EXPECT_TRUE(authority().denied_commands.empty());
  EXPECT_TRUE(authority().app_manifest_present);
}

std::string origin_text(const trellis::RuleOrigin& origin) {
  if (std::holds_alternative<trellis::LocalOrigin>(origin)) return "Local";
  // std::get throws if the origin is neither local nor a remote pattern, so a new kind of origin
  // cannot pass unnoticed.
  return std::string(std::get<trellis::RemoteOriginPattern>(origin).source_text);
}

TEST_F(PermissionModelTest, EveryKeyHasTheFourRulesInOrder) {
  // The order matters: access_test.cpp names rules by their 1-based position in this list, so 1 is
  // the local rule and 4 the one for the whole domain.
  const std::string want_origins[] = {
      "Local",
      "https://" + std::string(build::kAppHost),
      "https://" + std::string(build::kSecondHost),
      "https://*." + std::string(build::kWebDomain),
  };
  // The rules of the first key serve as the reference for the identity checks below.
  const auto& first = authority().allowed_commands.begin()->second;
  for (const auto& [name, rules] : authority().allowed_commands) {
    SCOPED_TRACE(name);
    // Must be an ASSERT: want_origins has four entries, and a fifth rule would index past its end.
    ASSERT_EQ(rules.size(), 4u);
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const trellis::AccessRule& rule = rules[i];
      EXPECT_EQ(origin_text(rule.origin), want_origins[i]);
      ASSERT_EQ(rule.window_patterns.size(), 3u);
      EXPECT_EQ(rule.window_patterns[0]->source_text(), "main");
      EXPECT_EQ(rule.window_patterns[1]->source_text(), "pelmo-battle-*");
      EXPECT_EQ(rule.window_patterns[2]->source_text(), "private-*");
      EXPECT_TRUE(rule.webview_patterns.empty());
      // Compiled once: every rule refers to the same compiled patterns.
      for (std::size_t w = 0; w < 3; ++w) {
        // Compares the pointers, not the pattern texts. Equal texts compiled twice would pass the
        // three checks above and fail here.
        EXPECT_EQ(rule.window_patterns[w], first[0].window_patterns[w]);
      }
      if (const auto* remote = std::get_if<trellis::RemoteOriginPattern>(&rule.origin)) {
        // Compares with the rule at the same position, not with rule 0: that one is local and has
        // no compiled pattern, and each remote rule has a pattern of its own.
        EXPECT_EQ(remote->compiled,
                  std::get<trellis::RemoteOriginPattern>(first[i].origin).compiled);
        EXPECT_EQ(remote->compiled->source_text(), std::string_view(remote->source_text));
      }
    }
  }
}

// The authority owns its whole model in its own arena: nothing in it was
// left on the default resource by a builder that forgot to pass the arena.
TEST_F(PermissionModelTest, EveryTextAndListLivesInTheAuthoritysArena) {
  std::pmr::memory_resource* const arena = authority().resource();
  ASSERT_NE(arena, nullptr);
  std::size_t checked = 0;
  // Looks only at the container's own allocator and says nothing about its elements, which is why
  // the loops below also visit the strings inside the command lists.
  const auto in_arena = [&](const auto& container) {
    ++checked;
    return container.get_allocator().resource() == arena;
  };
  for (const auto& [key, m] : authority().manifests) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(in_arena(key) && in_arena(m.permissions) && in_arena(m.permission_sets));
    if (m.default_permission) {
      EXPECT_TRUE(in_arena(m.default_permission->identifier) &&
                  in_arena(m.default_permission->description) &&
                  in_arena(m.default_permission->permissions));
    }
    for (const auto& [id, p] : m.permissions) {
      EXPECT_TRUE(in_arena(id) && in_arena(p.identifier) && in_arena(p.commands_allow) &&
                  in_arena(p.commands_deny))
          << id;
      for (const auto& command : p.commands_allow) EXPECT_TRUE(in_arena(command)) << id;
      for (const auto& command : p.commands_deny) EXPECT_TRUE(in_arena(command)) << id;
    }
  }
  for (const auto& [name, rules] : authority().allowed_commands) {
    EXPECT_TRUE(in_arena(name) && in_arena(rules)) << name;
    for (const trellis::AccessRule& rule : rules) {
      EXPECT_TRUE(in_arena(rule.window_patterns) && in_arena(rule.webview_patterns)) << name;
      // The local rule holds no text, so only remote origins are looked at.
      if (const auto* remote = std::get_if<trellis::RemoteOriginPattern>(&rule.origin)) {
        EXPECT_TRUE(in_arena(remote->source_text)) << name;
      }
    }
  }
  // Guards against loops that ran over an empty model and so found nothing wrong. The full model
  // gives 3349 checks: 63 for the manifests and their default sets, 1830 for 366 permissions at
  // five each, and 1456 for 112 commands at 13 each.
  EXPECT_GT(checked, 2000u);
}

TEST(CommandTableKey, OwnPlainCorePrefixed) {
  // The application's commands keep their plain names. For a core group the "core:" prefix is
  // dropped and the rest goes between "plugin:" and "|", which keeps the "close" of two groups
  // apart.
  EXPECT_EQ(command_table_key("__app-acl__", "pelmo_window_ctl"), "pelmo_window_ctl");
  EXPECT_EQ(command_table_key("core:window", "inner_size"), "plugin:window|inner_size");
  EXPECT_EQ(command_table_key("core:resources", "close"), "plugin:resources|close");
}

// A small model of its own, to show how references resolve.
class ExpansionTest : public testing::Test {
 protected:
  void SetUp() override {
    // The first list names the commands and the second the members of the default set. Manifest
    // "a" thus gets an allow and a deny for x and for y, and a default that holds allow-y alone.
    manifest_insert(manifests_, "a",
                    command_manifest(std::vector<std::string_view>{"x", "y"},
                                     std::vector<std::string_view>{"y"}));
    // std::nullopt leaves the manifest without a default set, as in the application's own
    // manifest.
    PermissionManifest b = command_manifest(std::vector<std::string_view>{"z"}, std::nullopt);
    // Mixes the forms a member can take: a bare allow, a set of another manifest, and a bare deny
    // after it, which shows that the lookup returns to "b".
    b.permission_sets["pair"] = PermissionGroup{"pair", "", {"allow-z", "a:default", "deny-z"}};
    // Together with "again" this makes a cycle of two steps, one through a prefixed reference and
    // one through a bare one.
    b.permission_sets["loop"] = PermissionGroup{"loop", "", {"allow-z", "b:again"}};
    b.permission_sets["again"] = PermissionGroup{"again", "", {"loop"}};
    manifest_insert(manifests_, "b", std::move(b));
    // A key with a colon of its own: the split is at the last ":".
    manifest_insert(
        manifests_, "core:c",
        command_manifest(std::vector<std::string_view>{"w"}, std::vector<std::string_view>{"w"}));
  }

  std::vector<std::string> expand(std::string_view current,
                                  std::initializer_list<std::string_view> refs) {
    // Each result is written as manifest/identifier, so the expected lists also show in which
    // manifest a reference was found.
    std::vector<ExpandedPermission> out;
    const auto done = expand_permission_references(manifests_, current, refs, out);
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().reference);
    std::vector<std::string> names;
    for (const auto& e : out)
      names.push_back(std::string(e.manifest_key) + "/" + std::string(e.permission->identifier));
    return names;
  }

  ExpansionError failure(std::string_view current, std::initializer_list<std::string_view> refs) {
    std::vector<ExpandedPermission> out;
    const auto done = expand_permission_references(manifests_, current, refs, out);
    EXPECT_FALSE(done.has_value());
    // Calling error() on a successful result is not allowed, so an unexpected success returns an
    // empty error after the failed check above.
    return done ? ExpansionError{} : done.error();
  }

  ManifestMap manifests_;
};

// In the longest case "b:pair" starts from "a": allow-z is found in "b", a:default gives allow-y,
// deny-z is looked up in "b" again, and the deny-x after the set is back in "a".
TEST_F(ExpansionTest, ResolvesReferenceForms) {
  // A bare reference stays in the current manifest.
  EXPECT_EQ(expand("a", {"allow-x"}), std::vector<std::string>{"a/allow-x"});
  // A prefix overrides the current manifest.
  EXPECT_EQ(expand("b", {"a:allow-x"}), std::vector<std::string>{"a/allow-x"});
  // A set expands to its members in order, each in the set's own manifest.
  EXPECT_EQ(expand("a", {"b:pair", "deny-x"}),
            (std::vector<std::string>{"b/allow-z", "a/allow-y", "b/deny-z", "a/deny-x"}));
  // Cut at its last colon, the reference gives manifest "core:c" and identifier "default". Cut at
  // the first, it would ask for a manifest "core", which this model does not have.
  EXPECT_EQ(expand("a", {"core:c:default"}), std::vector<std::string>{"core:c/allow-w"});
}

TEST_F(ExpansionTest, ReportsBrokenReferences) {
  using Kind = ExpansionError::Kind;
  // One bad reference fails the whole call even after a good one, and the error carries that
  // reference as it was written, prefix included.
  auto e = failure("a", {"allow-x", "nowhere:allow-x"});
  EXPECT_EQ(e.kind, Kind::unknown_manifest);
  EXPECT_EQ(e.reference, "nowhere:allow-x");
  // The manifest is known here and only the name in it is missing, which is a different kind of
  // error from the one above.
  e = failure("a", {"allow-q"});
  EXPECT_EQ(e.kind, Kind::unknown_identifier);
  EXPECT_EQ(e.reference, "allow-q");
  EXPECT_EQ(failure("a", {"core:c:missing"}).kind, Kind::unknown_identifier);
  // A set that reaches itself would expand forever.
  e = failure("b", {"loop"});
  EXPECT_EQ(e.kind, Kind::cyclic_set);
  EXPECT_EQ(e.reference, "loop");
  EXPECT_EQ(expansion_error_text(Kind::cyclic_set), "set refers to itself");
}

TEST_F(ExpansionTest, GrantedDenyFillsTheDeniedTable) {
  trellis::CommandAuthority authority;
  // Works on a copy, so the manifest added next stays out of the fixture's map.
  authority.manifests = manifests_;
  manifest_insert(authority.manifests, "__app-acl__",
                  command_manifest(std::vector<std::string_view>{"own_cmd"}, std::nullopt));
  // The bare references resolve in the "__app-acl__" manifest, which is why that manifest has to
  // be inserted before the capability is resolved.
  constexpr std::string_view kGranted[] = {"allow-own-cmd", "deny-own-cmd", "core:c:default"};
  constexpr std::string_view kWindows[] = {"main"};
  constexpr std::string_view kRemote[] = {"https://example.com"};
  // The false leaves out the local origin, so the one remote address is the only source of rules.
  const Capability capability{kGranted, kWindows, false, kRemote};
  ASSERT_TRUE(resolve_capability(capability, authority).has_value());
  // Allow and deny of the same command do not cancel each other while resolving: own_cmd ends up
  // in both tables.
  EXPECT_EQ(keys_of(authority.allowed_commands),
            (std::vector<std::string>{"own_cmd", "plugin:c|w"}));
  EXPECT_EQ(keys_of(authority.denied_commands), std::vector<std::string>{"own_cmd"});
  // Without the local origin there is no Local rule.
  ASSERT_EQ(authority.allowed_commands.at("own_cmd").size(), 1u);
  EXPECT_EQ(origin_text(authority.allowed_commands.at("own_cmd")[0].origin), "https://example.com");
}

TEST_F(ExpansionTest, BadReferenceOrPatternFailsTheResolve) {
  trellis::CommandAuthority authority;
  authority.manifests = manifests_;
  constexpr std::string_view kWindows[] = {"main"};
  constexpr std::string_view kNoRemote[] = {"https://example.com"};
  constexpr std::string_view kMissing[] = {"a:allow-missing"};
  // Windows and origins are in order here, so the failure can only come from the reference.
  auto resolved = resolve_capability(Capability{kMissing, kWindows, true, kNoRemote}, authority);
  ASSERT_FALSE(resolved.has_value());
  // The message joins the reference as written with the text for its kind of error.
  EXPECT_EQ(resolved.error().what,
            "permission reference \"a:allow-missing\": unknown permission or set");
  // A failed resolve must not leave a partly filled table behind.
  EXPECT_TRUE(authority.allowed_commands.empty());
}

}  // namespace
}  // namespace pelmo

// The framework's access check against this application's built context:
// which page may call which command from which window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelmo/config/app_context.h"
#include "trellis/acl.h"
#include "weburl/url.h"

namespace pelmo {
namespace {

constexpr std::string_view kLocal = "";  // marks a caller of the local front end

struct Decision {
  std::vector<int> rules;  // 1-based positions of the matching rules; empty when refused
  std::string refusal;     // the page's error text when refused
  friend bool operator==(const Decision&, const Decision&) = default;
};

void PrintTo(const Decision& d, std::ostream* os) {
  *os << "{rules:";
  for (int r : d.rules) *os << " " << r;
  *os << ", refusal: \"" << d.refusal << "\"}";
}

Decision allowed(std::vector<int> rules) {
  return {std::move(rules), ""};
}
Decision refused(std::string_view command) {
  return {{}, trellis::not_allowed_text(command)};
}

class AccessTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { context_ = new trellis::AppContext(app_context({})); }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }

  // The decision for one call. `page` is the calling page's address, or
  // kLocal for the local front end. Each window has one webview of its label.
  static Decision decide(std::string_view page, std::string_view label, std::string_view command) {
    const trellis::CommandAuthority& authority = context_->command_authority;
    std::optional<weburl::Url> url;
    trellis::CallerOrigin caller = trellis::CallerLocal{};
    if (page != kLocal) {
      auto parsed = weburl::Url::parse(page);
      EXPECT_TRUE(parsed.has_value()) << page;
      if (!parsed) return {};
      url = std::move(*parsed);
      caller = trellis::CallerRemote{&*url};
    }
    EXPECT_TRUE(trellis::access_check_applies(authority, command, caller));
    std::vector<const trellis::AccessRule*> matched;
    trellis::match_access_rules(authority, command, label, label, caller, matched);
    if (matched.empty()) return refused(command);
    const auto& rules = authority.allowed_commands.find(command)->second;
    Decision decision;
    for (const auto* rule : matched)
      decision.rules.push_back(static_cast<int>(rule - &rules[0]) + 1);
    return decision;
  }

  static trellis::AppContext* context_;
};
trellis::AppContext* AccessTest::context_ = nullptr;

constexpr std::string_view kStart =
    "https://app.pelmo.ir/app/crypto-wallet?standalone=1&sv=1.0.0.15";

struct Case {
  std::string_view page;
  std::string_view label;
  std::string_view command;
  Decision want;
};

TEST_F(AccessTest, Decisions) {
  const Case cases[] = {
      // The main window on the start address: the app host and the domain rule.
      {kStart, "main", "pelmo_window_ctl", allowed({2, 4})},
      {kStart, "main", "plugin:event|listen", allowed({2, 4})},
      // The second host, and any host under the domain at any depth.
      {"https://www.pelmo.ir/", "main", "pelmo_signin_state", allowed({3, 4})},
      {"https://shop.pelmo.ir/x", "main", "pelmo_signin_state", allowed({4})},
      {"https://a.b.pelmo.ir/", "main", "pelmo_signin_state", allowed({4})},
      // The host is compared in its parsed form.
      {"https://APP.Pelmo.IR/app", "main", "tts_speak", allowed({2, 4})},
      // "*." needs a dot before the domain.
      {"https://pelmo.ir/", "main", "pelmo_signin_state", refused("pelmo_signin_state")},
      {"https://evilpelmo.ir/", "main", "pelmo_signin_state", refused("pelmo_signin_state")},
      {"https://app.pelmo.ir.example.com/", "main", "tts_speak", refused("tts_speak")},
      // Only https.
      {"http://app.pelmo.ir/app/crypto-wallet", "main", "pelmo_window_ctl",
       refused("pelmo_window_ctl")},
      {"wss://app.pelmo.ir/", "main", "pelmo_window_ctl", refused("pelmo_window_ctl")},
      // Another site, then back on the application host.
      {"https://example.com/", "main", "pelmo_window_ctl", refused("pelmo_window_ctl")},
      {"https://app.pelmo.ir/back", "main", "pelmo_window_ctl", allowed({2, 4})},
      // Any path, query and fragment; no path at all.
      {"https://app.pelmo.ir", "main", "pelmo_app_ready", allowed({2, 4})},
      {"https://app.pelmo.ir/a/b/c?x=1&y=%20#frag", "main", "pelmo_app_ready", allowed({2, 4})},
      // Only the default port; an explicit 443 is the same address.
      {"https://app.pelmo.ir:8443/", "main", "pelmo_app_ready", refused("pelmo_app_ready")},
      {"https://www.pelmo.ir:444/", "main", "pelmo_app_ready", refused("pelmo_app_ready")},
      {"https://app.pelmo.ir:443/", "main", "pelmo_app_ready", allowed({2, 4})},
      // A window of pelmo_open_window with its default label gets nothing.
      {kStart, "pelmo-game", "pelmo_window_ctl", refused("pelmo_window_ctl")},
      {kStart, "pelmo-game", "plugin:event|listen", refused("plugin:event|listen")},
      {kStart, "pelmo-game", "tts_speak", refused("tts_speak")},
      // Window labels: the whole label, case-sensitive, "*" may match nothing.
      {kStart, "pelmo-battle-", "tts_speak", allowed({2, 4})},
      {kStart, "pelmo-battle-7", "tts_speak", allowed({2, 4})},
      {kStart, "private-", "tts_speak", allowed({2, 4})},
      {kStart, "private-tab", "tts_speak", allowed({2, 4})},
      {kStart, "pelmo-battle", "tts_speak", refused("tts_speak")},
      {kStart, "private", "tts_speak", refused("tts_speak")},
      {kStart, "Main", "tts_speak", refused("tts_speak")},
      {kStart, "PRIVATE-tab", "tts_speak", refused("tts_speak")},
      {kStart, "main2", "tts_speak", refused("tts_speak")},
      {kStart, "main-x", "tts_speak", refused("tts_speak")},
      {kStart, "", "tts_speak", refused("tts_speak")},
      // Names outside the table are refused by the check, never "not found".
      {kStart, "main", "plugin:app|app_hide", refused("plugin:app|app_hide")},
      {kStart, "main", "plugin:app|set_app_theme", refused("plugin:app|set_app_theme")},
      {kStart, "main", "plugin:webview|create_webview_window",
       refused("plugin:webview|create_webview_window")},
      {kStart, "main", "plugin:webview|clear_all_browsing_data",
       refused("plugin:webview|clear_all_browsing_data")},
      {kStart, "main", "plugin:window|set_title", refused("plugin:window|set_title")},
      {kStart, "main", "plugin:window|close", refused("plugin:window|close")},
      {kStart, "main", "plugin:window|toggle_maximize", refused("plugin:window|toggle_maximize")},
      {kStart, "main", "pelmo_window_ct1", refused("pelmo_window_ct1")},
      {kStart, "main", "PELMO_WINDOW_CTL", refused("PELMO_WINDOW_CTL")},
      {kStart, "main", "plugin:Window|inner_size", refused("plugin:Window|inner_size")},
      {kStart, "main", "window|inner_size", refused("window|inner_size")},
      {kStart, "main", "", refused("")},
      // Default-set members pass.
      {kStart, "main", "plugin:window|inner_size", allowed({2, 4})},
      {kStart, "main", "plugin:window|is_maximized", allowed({2, 4})},
      {kStart, "main", "plugin:window|internal_toggle_maximize", allowed({2, 4})},
      {kStart, "main", "plugin:webview|internal_toggle_devtools", allowed({2, 4})},
      {kStart, "main", "plugin:app|version", allowed({2, 4})},
      {kStart, "main", "plugin:app|name", allowed({2, 4})},
      {kStart, "main", "plugin:app|trellis_version", allowed({2, 4})},
      {kStart, "main", "plugin:resources|close", allowed({2, 4})},
      // Passes the check; the dispatcher then answers "not found".
      {kStart, "main", "kesto_devtools", allowed({2, 4})},
      // The local front end passes through rule 1, in an admitted window only.
      {kLocal, "main", "pelmo_window_ctl", allowed({1})},
      {kLocal, "private-x", "plugin:path|join", allowed({1})},
      {kLocal, "pelmo-game", "pelmo_window_ctl", refused("pelmo_window_ctl")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.page == kLocal ? "<local>" : c.page) << " | " << c.label
                                    << " | " << c.command);
    EXPECT_EQ(decide(c.page, c.label, c.command), c.want);
  }
}

TEST_F(AccessTest, RefusalText) {
  EXPECT_EQ(decide(kStart, "pelmo-game", "pelmo_window_ctl").refusal,
            "Command pelmo_window_ctl not allowed by ACL");
  EXPECT_EQ(decide(kStart, "pelmo-game", "plugin:event|listen").refusal,
            "Command plugin:event|listen not allowed by ACL");
}

TEST_F(AccessTest, MainOnTheStartAddressPassesEveryCommand) {
  for (const auto& [name, rules] : context_->command_authority.allowed_commands) {
    EXPECT_EQ(decide(kStart, "main", name), allowed({2, 4})) << name;
  }
}

}  // namespace
}  // namespace pelmo

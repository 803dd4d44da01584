// The own-page rule on its own; the e2e suite checks it on live windows.
#include <gtest/gtest.h>

#include <string>

#include "command_kit/own_page.h"
#include "pelmo/build_settings.h"

namespace pelmo {
namespace {

struct OwnPageCase {
  std::string url;
  std::string label;
  bool own;
};

TEST(CommandsOwnPage, SchemeHostAndLabelDecide) {
  const std::string host(build::kAppHost);
  const OwnPageCase cases[] = {
      {"https://" + host + "/app/crypto-wallet?standalone=1", "main", true},
      {"https://" + host + ":8443/elsewhere#x", "main", true},  // the port is not compared
      {"https://user:pw@" + host + "/", "main", true},
      {"HTTPS://" + host + "/", "main", true},  // the parser lower-cases the scheme
      {"http://" + host + "/app/crypto-wallet", "main", false},
      {"wss://" + host + "/", "main", false},
      {"https://www." + host + "/", "main", false},
      {"https://" + host + ".example/", "main", false},
      {"https://" + host + "/", "Main", false},
      {"https://" + host + "/", "main ", false},
      {"https://" + host + "/", "pelmo-game", false},
      {"trellis://localhost/index.html", "main", false},
      {"about:blank", "main", false},
      {"", "main", false},
      {"/app/crypto-wallet", "main", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_own_page_url(c.url, c.label), c.own) << c.url << " in " << c.label;
  }
}

}  // namespace
}  // namespace pelmo

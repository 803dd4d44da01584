// The built-in panel address and the one host rule that start-up, the
// own-page test and the window commands all apply against it.
#pragma once

#include <optional>
#include <string>

#include "weburl/url.h"

namespace pelmo {

// "https://" + the application host + the crypto-wallet panel path. The own-page
// test and the window commands compare against it.
const std::string& builtin_panel_url();

// The built-in address's host, parsed once: it is compiled in, so it never
// changes. Nothing when the address does not parse or has no host, which only
// a broken build setting can bring about.
const std::optional<std::string>& builtin_panel_host();

// `url` has the scheme "https" and the built-in address's host (the port is
// not compared). False when there is no built-in host.
bool is_https_on_panel_host(const weburl::Url& url);

}  // namespace pelmo

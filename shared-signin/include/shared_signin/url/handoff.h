#pragma once

#include <string>
#include <string_view>

namespace signin {

// "https://" and the platform's application host: no port, path or slash.
std::string signin_base_url();

// Copies ASCII letters, digits and - . _ ~; every other byte becomes "%XX"
// with uppercase hexadecimal digits.
std::string percent_encode_component(std::string_view text);

// Reduces a page address (or any text) to a return path that starts with
// exactly one "/": everything up to and including the first "://" goes, and
// what follows up to the first "/", "?" or "#" counts as the host and goes too.
// A path that a URL parser would resolve, against the application host, to
// another origin becomes "/".
std::string sanitize_next_path(std::string_view address);

// The platform's hand-off page for `ticket`, continuing to `next_path`.
std::string handoff_url(std::string_view ticket, std::string_view next_path);

}  // namespace signin

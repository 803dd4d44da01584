// The host parser of the WHATWG URL Standard and its IDNA step.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace weburl::detail {

// The host parser; the result is the host already serialized (a domain, a
// dotted IPv4 address, a bracketed compressed IPv6 address or an opaque
// host). Empty optional on failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// Decodes UTF-8 the way the Encoding Standard does, replacing every maximal
// ill-formed subsequence by U+FFFD; well-formed input is copied unchanged.
void append_utf8_sanitized(std::string_view in, std::string& out);

// "domain to ASCII" with beStrict false, on UTF-8 input.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace weburl::detail

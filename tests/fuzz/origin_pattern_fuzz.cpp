// OriginPattern against a simple reference. Input: pattern, line feed, URL.
//
// Any pattern and URL are tried; where the pattern keeps to plain text whose
// canonical form is known without a URL parser (letters, digits, "*" and a
// few marks per component, no credentials, escapes or groups), a reference
// splits it into components and matches each against the URL's accessor
// with a dynamic-programming glob. Both must agree on every URL.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "weburl/pattern.h"
#include "weburl/url.h"

namespace {

using pelmo_fuzz::glob_matches;
using pelmo_fuzz::show;

bool only(std::string_view text, std::string_view allowed) {
  return text.find_first_not_of(allowed) == std::string_view::npos;
}

constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

bool is_special(std::string_view scheme) {
  return default_port(scheme) != -1 || scheme == "file";
}

// The pattern cut into its components, each still holding its "*"s.
struct Plain {
  std::string scheme, hostname;
  std::optional<std::string> port, pathname, search, hash;
};

std::optional<Plain> split_plain(std::string_view source) {
  Plain p;
  const std::size_t sep = source.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  p.scheme = std::string(source.substr(0, sep));
  std::string_view rest = source.substr(sep + 3);
  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);
  if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    p.port = std::string(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
  }
  p.hostname = std::string(authority);
  if (rest.starts_with('/')) {
    const std::size_t end = std::min(rest.find_first_of("?#"), rest.size());
    p.pathname = std::string(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  if (rest.starts_with('?')) {
    const std::size_t end = std::min(rest.find('#'), rest.size());
    p.search = std::string(rest.substr(1, end - 1));
    rest.remove_prefix(end);
  }
  if (rest.starts_with('#')) p.hash = std::string(rest.substr(1));

  // Only text whose canonical form is itself (lower case aside): no digits
  // in the host, which the host parser could read as an IPv4 address, and
  // no dot in the path, which the URL parser folds.
  const std::string digits = "0123456789";
  if (!only(p.scheme, std::string(kLetters) + digits + "*") ||
      !(p.scheme.front() == '*' || kLetters.find(p.scheme.front()) != std::string::npos)) {
    return std::nullopt;
  }
  if (p.hostname.empty() || !only(p.hostname, std::string(kLetters) + ".-*")) return std::nullopt;
  if (p.port && !only(*p.port, digits + "*")) return std::nullopt;
  if (p.pathname && !only(*p.pathname, std::string(kLetters) + digits + "/-_*")) {
    return std::nullopt;
  }
  if (p.search && !only(*p.search, std::string(kLetters) + digits + "=&-_*")) return std::nullopt;
  if (p.hash && !only(*p.hash, std::string(kLetters) + digits + "-_*")) return std::nullopt;
  return p;
}

bool reference_matches(const Plain& p, const weburl::Url& url) {
  const bool literal_scheme = p.scheme.find('*') == std::string::npos;
  const std::string scheme = literal_scheme ? lower(p.scheme) : std::string();
  const bool special = !literal_scheme || is_special(scheme);

  if (!glob_matches(lower(p.scheme), url.scheme())) return false;
  if (!glob_matches(special ? lower(p.hostname) : p.hostname, url.hostname())) return false;

  if (!p.port) {
    if (!url.port().empty()) return false;
  } else if (p.port->find('*') != std::string::npos) {
    if (!glob_matches(*p.port, url.port())) return false;
  } else if (p.port->empty()) {
    if (!url.port().empty()) return false;
  } else {
    long number = 0;
    for (const char d : *p.port) number = std::min(number * 10 + (d - '0'), 1L << 20);
    const std::string canonical = number == default_port(scheme) ? "" : std::to_string(number);
    if (url.port() != canonical) return false;
  }

  const auto optional_glob = [](const std::optional<std::string>& pattern, std::string_view text) {
    return !pattern || pattern->empty() || glob_matches(*pattern, text);
  };
  std::optional<std::string> path = p.pathname;
  if (path && *path == "/") path.reset();
  std::string_view search = url.search();
  if (!search.empty()) search.remove_prefix(1);
  std::string_view hash = url.hash();
  if (!hash.empty()) hash.remove_prefix(1);
  return optional_glob(path, url.pathname()) && optional_glob(p.search, search) &&
         optional_glob(p.hash, hash);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = pelmo_fuzz::as_text(data, size);
  const std::size_t newline = text.find('\n');
  const std::string_view source = text.substr(0, newline);
  const auto pattern = weburl::OriginPattern::parse(source);
  if (!pattern) {
    FUZZ_CHECK(!pattern.error().empty(), "an empty error text for " + show(source));
    return 0;
  }
  FUZZ_CHECK(pattern->source_text() == source, show(pattern->source_text()));
  if (newline == std::string_view::npos) return 0;
  const auto url = weburl::Url::parse(text.substr(newline + 1));
  if (!url) return 0;
  const bool matches = pattern->matches(*url);
  if (const auto plain = split_plain(source)) {
    // Ports beyond 16 bits are refused by the pattern parser already.
    const bool expected = reference_matches(*plain, *url);
    FUZZ_CHECK(matches == expected, "pattern " + show(source) + " on " + show(url->href()) +
                                        (matches ? " matches" : " does not match") +
                                        "; the reference says otherwise");
  }
  return 0;
}

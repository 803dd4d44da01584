#include "weburl/pattern.h"

#include <optional>

#include "chars.h"
#include "host.h"

namespace weburl {

namespace {

using detail::EncodeSet;
using detail::is_ascii_alpha;
using detail::is_ascii_alphanumeric;
using detail::is_ascii_digit;
using detail::to_ascii_lower;

const char kNamedGroups[] = "named groups are not supported";
const char kRegexpGroups[] = "regular expression groups are not supported";
const char kModifiers[] = "modifiers are not supported";
const char kBraceGroups[] = "{...} groups are not supported";
const char kIncompleteEscape[] = "incomplete escape sequence";
const char kMissingSchemeSeparator[] = "missing scheme followed by \"://\"";
const char kInvalidScheme[] = "invalid scheme";
const char kMissingHost[] = "missing host";
const char kInvalidHost[] = "invalid host";
const char kInvalidPort[] = "invalid port";

using Component = OriginPattern::Component;
using Error = std::unexpected<std::string>;

// What the literal runs of one component are canonicalized as, so that they
// compare with the serialized URL's components.
enum class Kind { kProtocol, kUserinfo, kHostname, kPort, kPathname, kSearch, kHash };

// A name group starts with ":" and an identifier-start character; a ":"
// before anything else is a plain character (the port separator, "a:b").
bool starts_name(std::string_view text, std::size_t colon) {
  if (colon + 1 >= text.size()) return false;
  const char c = text[colon + 1];
  return is_ascii_alpha(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Finds the first unescaped character of `stops` in `text` from `from`.
std::size_t find_unescaped(std::string_view text, std::string_view stops, std::size_t from = 0) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (stops.find(text[i]) != std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

// Whether the unescaped "?" at `i` follows a wildcard, which makes it a
// modifier rather than the start of the query.
bool follows_wildcard(std::string_view text, std::size_t i) {
  if (i == 0 || text[i - 1] != '*') return false;
  std::size_t backslashes = 0;
  for (std::size_t k = i - 1; k > 0 && text[k - 1] == '\\'; --k) ++backslashes;
  return backslashes % 2 == 0;
}

std::optional<std::string> canonicalize(std::string_view literal, Kind kind, bool special) {
  std::string out;
  out.reserve(literal.size());
  auto encode = [&](EncodeSet set) {
    for (char c : literal) detail::append_percent_encoded(out, c, set);
    return std::optional<std::string>(out);
  };
  switch (kind) {
    case Kind::kProtocol:
      for (char c : literal) {
        if (!is_ascii_alphanumeric(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        out += to_ascii_lower(c);
      }
      return out;
    case Kind::kUserinfo:
      return encode(detail::kUserinfoSet);
    case Kind::kHostname:
      // Each literal run goes through the host parser, as a whole host
      // would: lower case, IDNA, IPv4 and IPv6 forms.
      return detail::parse_host(literal, !special);
    case Kind::kPort:
      for (char c : literal) {
        if (!is_ascii_digit(c)) return std::nullopt;
      }
      return std::string(literal);
    case Kind::kPathname:
      return encode(detail::kPathSet);
    case Kind::kSearch:
      return encode(special ? detail::kSpecialQuerySet : detail::kQuerySet);
    case Kind::kHash:
      return encode(detail::kFragmentSet);
  }
  return std::nullopt;
}

// Compiles one component's pattern text: literal runs and "*" wildcards,
// with "\" escaping the next character. Everything else the URL Pattern
// syntax offers is refused by name.
std::expected<Component, std::string> compile_component(std::string_view text, Kind kind,
                                                        bool special) {
  Component out;
  std::string run;
  bool wildcard_pending = false;
  auto flush = [&]() -> std::optional<std::string> {
    if (run.empty()) return std::nullopt;
    auto canonical = canonicalize(run, kind, special);
    run.clear();
    // Only these three components have text that can be invalid.
    if (!canonical) {
      return std::string(kind == Kind::kProtocol ? kInvalidScheme
                         : kind == Kind::kPort   ? kInvalidPort
                                                 : kInvalidHost);
    }
    out.literals.push_back(std::move(*canonical));
    wildcard_pending = false;
    return std::nullopt;
  };
  bool any_wildcard = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        if (i + 1 >= text.size()) return Error(kIncompleteEscape);
        run += text[++i];
        break;
      case '*': {
        if (i + 1 < text.size() &&
            (text[i + 1] == '?' || text[i + 1] == '+' || text[i + 1] == '*')) {
          return Error(kModifiers);
        }
        if (auto err = flush()) return Error(*err);
        if (out.literals.empty()) out.leading_wildcard = true;
        wildcard_pending = true;
        any_wildcard = true;
        break;
      }
      case '?':
      case '+':
        return Error(kModifiers);
      case '(':
      case ')':
        return Error(kRegexpGroups);
      case '{':
      case '}':
        return Error(kBraceGroups);
      case ':':
        if (starts_name(text, i)) return Error(kNamedGroups);
        run += c;
        break;
      default:
        run += c;
    }
  }
  if (auto err = flush()) return Error(*err);
  out.trailing_wildcard = wildcard_pending;
  out.any = any_wildcard && out.literals.empty();
  return out;
}

Component match_all() {
  Component c;
  c.any = true;
  c.leading_wildcard = c.trailing_wildcard = true;
  return c;
}

}  // namespace

bool OriginPattern::Component::matches(std::string_view text) const {
  if (any) return true;
  if (literals.empty()) return text.empty();
  std::size_t first = 0;
  std::size_t last = literals.size();
  if (!leading_wildcard) {
    if (!text.starts_with(literals.front())) return false;
    text.remove_prefix(literals.front().size());
    first = 1;
  }
  if (!trailing_wildcard) {
    if (first == last) return text.empty();
    const std::string& tail = literals[last - 1];
    if (!text.ends_with(tail)) return false;
    text.remove_suffix(tail.size());
    --last;
  }
  // With only "*" between the remaining runs, taking each at its first
  // occurrence leaves the most room for the rest.
  for (std::size_t i = first; i < last; ++i) {
    const std::size_t at = text.find(literals[i]);
    if (at == std::string_view::npos) return false;
    text.remove_prefix(at + literals[i].size());
  }
  return true;
}

std::expected<OriginPattern, std::string> OriginPattern::parse(std::string_view source) {
  OriginPattern p;
  p.source_ = std::string(source);

  const std::size_t colon = find_unescaped(source, ":/?#");
  if (colon == std::string_view::npos || source[colon] != ':' ||
      source.substr(colon + 1, 2) != "//") {
    // Syntax errors inside the would-be scheme say more than a missing "://".
    if (colon != 0) {
      auto scheme = compile_component(
          source.substr(0, colon == std::string_view::npos ? source.size() : colon),
          Kind::kProtocol, false);
      if (!scheme) return Error(scheme.error());
    }
    return Error(kMissingSchemeSeparator);
  }
  if (colon == 0) return Error(kInvalidScheme);
  const std::string_view protocol_text = source.substr(0, colon);
  auto protocol = compile_component(protocol_text, Kind::kProtocol, false);
  if (!protocol) return Error(protocol.error());
  p.protocol_ = std::move(*protocol);
  // A literal scheme decides the encoding of the query and the default port.
  const bool literal_scheme = p.protocol_.literals.size() == 1 && !p.protocol_.leading_wildcard &&
                              !p.protocol_.trailing_wildcard;
  const std::string scheme = literal_scheme ? p.protocol_.literals.front() : std::string();
  // A wildcard scheme is taken as special: the patterns are for web pages.
  const bool special = !literal_scheme || detail::is_special_scheme(scheme);

  std::string_view rest = source.substr(colon + 3);

  // The authority ends at the path, the query or the fragment; a "?" right
  // after a wildcard is a modifier and is refused below.
  std::size_t authority_end = find_unescaped(rest, "/?#");
  if (authority_end == std::string_view::npos) {
    authority_end = rest.size();
  } else if (rest[authority_end] == '?' && follows_wildcard(rest, authority_end)) {
    return Error(kModifiers);
  }
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);

  // Credentials, when given, end at the last "@".
  std::optional<std::string_view> username_text, password_text;
  std::size_t at = std::string_view::npos;
  for (std::size_t i = find_unescaped(authority, "@"); i != std::string_view::npos;
       i = find_unescaped(authority, "@", i + 1)) {
    at = i;
  }
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    std::size_t sep = std::string_view::npos;
    for (std::size_t i = find_unescaped(userinfo, ":"); i != std::string_view::npos;
         i = find_unescaped(userinfo, ":", i + 1)) {
      if (!starts_name(userinfo, i)) {
        sep = i;
        break;
      }
    }
    username_text = userinfo.substr(0, sep);
    if (sep != std::string_view::npos) password_text = userinfo.substr(sep + 1);
  }

  std::string_view hostname_text = authority;
  std::optional<std::string_view> port_text;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error(kInvalidHost);
    hostname_text = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error(kInvalidHost);
      port_text = after.substr(1);
    }
  } else {
    const std::size_t sep = find_unescaped(authority, ":");
    if (sep != std::string_view::npos) {
      if (starts_name(authority, sep)) return Error(kNamedGroups);
      hostname_text = authority.substr(0, sep);
      port_text = authority.substr(sep + 1);
    }
  }
  if (hostname_text.empty()) return Error(kMissingHost);

  std::optional<std::string_view> path_text, search_text, hash_text;
  if (!rest.empty() && rest.front() == '/') {
    std::size_t end = find_unescaped(rest, "?#");
    if (end == std::string_view::npos) {
      end = rest.size();
    } else if (rest[end] == '?' && follows_wildcard(rest, end)) {
      return Error(kModifiers);
    }
    path_text = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  if (!rest.empty() && rest.front() == '?') {
    std::size_t end = find_unescaped(rest, "#", 1);
    if (end == std::string_view::npos) end = rest.size();
    search_text = rest.substr(1, end - 1);
    rest.remove_prefix(end);
  }
  if (!rest.empty() && rest.front() == '#') hash_text = rest.substr(1);

  auto compile_or_all = [&](std::optional<std::string_view> text, Kind kind,
                            Component& target) -> std::optional<std::string> {
    if (!text || text->empty()) {
      target = match_all();
      return std::nullopt;
    }
    auto compiled = compile_component(*text, kind, special);
    if (!compiled) return compiled.error();
    target = std::move(*compiled);
    return std::nullopt;
  };

  if (auto err = compile_or_all(username_text, Kind::kUserinfo, p.username_)) return Error(*err);
  if (auto err = compile_or_all(password_text, Kind::kUserinfo, p.password_)) return Error(*err);

  auto hostname = compile_component(hostname_text, Kind::kHostname, special);
  if (!hostname) return Error(hostname.error());
  p.hostname_ = std::move(*hostname);

  // No port in the text means the scheme's default port, which the URL
  // parser elides, so the empty port is all that matches; an explicit
  // default port is the same address.
  if (port_text) {
    auto port = compile_component(*port_text, Kind::kPort, special);
    if (!port) return Error(port.error());
    p.port_ = std::move(*port);
    if (p.port_.literals.size() == 1 && !p.port_.leading_wildcard && !p.port_.trailing_wildcard) {
      // Written the way the URL parser writes a port: a plain number.
      unsigned long number = 0;
      for (char d : p.port_.literals.front()) {
        number = number * 10 + static_cast<unsigned long>(d - '0');
        if (number > 65535) return Error(kInvalidPort);
      }
      std::string canonical = std::to_string(number);
      if (static_cast<int>(number) == detail::default_port(scheme)) canonical.clear();
      p.port_.literals.clear();
      if (!canonical.empty()) p.port_.literals.push_back(std::move(canonical));
    }
  }

  if (path_text && *path_text == "/") path_text.reset();
  if (auto err = compile_or_all(path_text, Kind::kPathname, p.pathname_)) return Error(*err);
  if (auto err = compile_or_all(search_text, Kind::kSearch, p.search_)) return Error(*err);
  if (auto err = compile_or_all(hash_text, Kind::kHash, p.hash_)) return Error(*err);
  return p;
}

bool OriginPattern::matches(const Url& url) const {
  std::string_view search = url.search();
  if (!search.empty()) search.remove_prefix(1);
  std::string_view hash = url.hash();
  if (!hash.empty()) hash.remove_prefix(1);
  return protocol_.matches(url.scheme()) && hostname_.matches(url.hostname()) &&
         port_.matches(url.port()) && pathname_.matches(url.pathname()) &&
         search_.matches(search) && hash_.matches(hash) && username_.matches(url.username()) &&
         password_.matches(url.password());
}

std::expected<LabelGlob, std::string> LabelGlob::compile(std::string_view pattern) {
  // Only "*" is special: the labels are plain words, so "?" and "[" stand
  // for themselves and nothing can be malformed.
  LabelGlob g;
  g.source_ = std::string(pattern);
  std::string run;
  bool wildcard_pending = false;
  for (char c : pattern) {
    if (c == '*') {
      if (!run.empty()) {
        g.compiled_.literals.push_back(std::move(run));
        run.clear();
      } else if (g.compiled_.literals.empty()) {
        g.compiled_.leading_wildcard = true;
      }
      wildcard_pending = true;
    } else {
      run += c;
      wildcard_pending = false;
    }
  }
  if (!run.empty()) g.compiled_.literals.push_back(std::move(run));
  g.compiled_.trailing_wildcard = wildcard_pending;
  g.compiled_.any = wildcard_pending && g.compiled_.literals.empty();
  return g;
}

bool LabelGlob::matches(std::string_view label) const {
  return compiled_.matches(label);
}

}  // namespace weburl

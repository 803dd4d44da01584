#include "weburl/url.h"

#include <cstddef>
#include <string>

#include "chars.h"
#include "host.h"
#include "weburl/utf8.h"

namespace weburl {

namespace {

using detail::append_percent_encoded;
using detail::default_port;
using detail::is_ascii_alpha;
using detail::is_ascii_alphanumeric;
using detail::is_ascii_digit;
using detail::is_special_scheme;
using detail::kC0ControlSet;
using detail::kFragmentSet;
using detail::kPathSet;
using detail::kQuerySet;
using detail::kSpecialQuerySet;
using detail::kUserinfoSet;
using detail::to_ascii_lower;

constexpr int kEof = -1;

const char kMissingScheme[] = "missing scheme";
const char kInvalidHost[] = "invalid host";
const char kMissingHost[] = "missing host";
const char kInvalidPort[] = "invalid port";
const char kOpaqueBase[] = "relative URL against a base with an opaque path";
const char kTooLong[] = "URL too long";

// The URL record of the Standard. The path is kept in its serialized form
// ("/a/b" for the list ["a", "b"]), which makes shortening a truncation and
// keeps the whole parse linear in the length of the input.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialized
  std::optional<std::uint16_t> port;
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E'));
}

bool is_double_dot(std::string_view s) {
  auto dot_at = [&](std::size_t& i) {
    if (i < s.size() && s[i] == '.') {
      ++i;
      return true;
    }
    if (i + 3 <= s.size() && s[i] == '%' && s[i + 1] == '2' &&
        (s[i + 2] == 'e' || s[i + 2] == 'E')) {
      i += 3;
      return true;
    }
    return false;
  };
  std::size_t i = 0;
  return dot_at(i) && dot_at(i) && i == s.size();
}

// The first item of a serialized path list, "" for an empty list.
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  std::size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// A relative reference without an authority keeps the base's.
void copy_authority(Record& url, const Record& base) {
  url.username = base.username;
  url.password = base.password;
  url.host = base.host;
  url.port = base.port;
}

// At '?' or '#', starts the query or the fragment; false for any other c.
bool query_or_fragment(int c, Record& url, State& state) {
  if (c == '?') {
    url.query.emplace();
    state = State::kQuery;
    return true;
  }
  if (c == '#') {
    url.fragment.emplace();
    state = State::kFragment;
    return true;
  }
  return false;
}

// Parses the buffer into the host and empties it; false when it holds no
// valid host.
bool host_from_buffer(std::string& buffer, bool special, Record& url) {
  auto host = detail::parse_host(buffer, !special);
  if (!host) return false;
  url.host = std::move(*host);
  buffer.clear();
  return true;
}

void shorten_path(Record& url) {
  // A path that is just a drive letter ("/C:") keeps it.
  if (url.scheme == "file" && url.path.size() == 3 &&
      is_normalized_windows_drive_letter(std::string_view(url.path).substr(1))) {
    return;
  }
  if (!url.path.empty()) url.path.resize(url.path.rfind('/'));
}

// Trims leading and trailing C0 controls and spaces, drops every tab and
// newline, and repairs ill-formed UTF-8. Returns a view of `raw` when that
// changes nothing but the ends, else of `storage`.
std::string_view preprocess(std::string_view raw, std::string& storage) {
  std::size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  raw = raw.substr(begin, end - begin);
  bool has_tab_or_newline = false;
  unsigned char high_bits = 0;
  for (char c : raw) {
    has_tab_or_newline |= c == '\t' || c == '\n' || c == '\r';
    high_bits |= static_cast<unsigned char>(c);
  }
  std::string_view cleaned = raw;
  std::string without_tabs;
  if (has_tab_or_newline) {
    without_tabs.reserve(raw.size());
    for (char c : raw) {
      if (c != '\t' && c != '\n' && c != '\r') without_tabs += c;
    }
    cleaned = without_tabs;
  }
  if ((high_bits & 0x80) != 0 && !is_valid_utf8(cleaned)) {
    storage.reserve(cleaned.size() + 8);
    detail::append_utf8_sanitized(cleaned, storage);
    return storage;
  }
  if (has_tab_or_newline) {
    storage = std::move(without_tabs);
    return storage;
  }
  return cleaned;
}

}  // namespace

// Turns a record into a Url: the serializer of the Standard, noting where
// each component lands in the serialization.
class UrlBuilder {
 public:
  static Url build(const Record& r) {
    Url u;
    std::string& h = u.href_;
    std::size_t size_hint = r.scheme.size() + r.username.size() + r.password.size() +
                            (r.host ? r.host->size() : 0) + r.path.size() +
                            (r.query ? r.query->size() : 0) +
                            (r.fragment ? r.fragment->size() : 0) + 16;
    h.reserve(size_hint);
    h += r.scheme;
    u.scheme_end_ = pos(h);
    h += ':';
    u.username_start_ = u.username_end_ = u.password_start_ = u.password_end_ = pos(h);
    u.host_start_ = u.host_end_ = u.port_start_ = u.port_end_ = pos(h);
    if (r.host) {
      h += "//";
      u.username_start_ = u.username_end_ = u.password_start_ = u.password_end_ = pos(h);
      if (!r.username.empty() || !r.password.empty()) {
        h += r.username;
        u.username_end_ = u.password_start_ = u.password_end_ = pos(h);
        if (!r.password.empty()) {
          h += ':';
          u.password_start_ = pos(h);
          h += r.password;
          u.password_end_ = pos(h);
        }
        h += '@';
      }
      u.host_start_ = pos(h);
      h += *r.host;
      u.host_end_ = u.port_start_ = u.port_end_ = pos(h);
      if (r.port) {
        h += ':';
        u.port_start_ = pos(h);
        h += std::to_string(*r.port);
        u.port_end_ = pos(h);
      }
    }
    // Without the "/." a path whose first segment is empty would read back
    // as an authority.
    if (!r.host && !r.opaque_path && r.path.size() > 1 && r.path[0] == '/' && r.path[1] == '/') {
      h += "/.";
    }
    u.path_start_ = pos(h);
    h += r.path;
    u.path_end_ = u.query_start_ = u.query_end_ = pos(h);
    if (r.query) {
      h += '?';
      h += *r.query;
      u.query_end_ = pos(h);
    }
    u.fragment_start_ = pos(h);
    if (r.fragment) {
      h += '#';
      h += *r.fragment;
    }
    u.port_ = r.port;
    u.host_present_ = r.host.has_value();
    u.has_query_ = r.query.has_value();
    u.has_fragment_ = r.fragment.has_value();
    u.special_ = is_special_scheme(r.scheme);
    u.opaque_path_ = r.opaque_path;
    return u;
  }

  static Record record_of(const Url& u) {
    Record r;
    r.scheme = std::string(u.scheme());
    r.username = std::string(u.username());
    r.password = std::string(u.password());
    if (u.host_present_) r.host = std::string(u.hostname());
    r.port = u.port_;
    r.path = std::string(u.pathname());
    r.opaque_path = u.opaque_path_;
    if (u.has_query_) {
      r.query = u.href_.substr(u.query_start_ + 1, u.query_end_ - u.query_start_ - 1);
    }
    if (u.has_fragment_) r.fragment = u.href_.substr(u.fragment_start_ + 1);
    return r;
  }

 private:
  static std::uint32_t pos(const std::string& s) { return static_cast<std::uint32_t>(s.size()); }
};

std::expected<Url, ParseError> Url::parse(std::string_view raw_input, const Url* base_url) {
  // Component offsets are 32-bit.
  if (raw_input.size() > 0xFFFFFFFFu) return std::unexpected(ParseError{kTooLong});
  std::string storage;
  const std::string_view input = preprocess(raw_input, storage);
  std::optional<Record> base_record;
  if (base_url) base_record = UrlBuilder::record_of(*base_url);
  const Record* base = base_record ? &*base_record : nullptr;

  Record url;
  bool special = false;
  State state = State::kSchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  const auto n = static_cast<std::ptrdiff_t>(input.size());
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  auto rest = [&](std::ptrdiff_t i) -> std::string_view {
    return i < n ? std::string_view(input).substr(static_cast<std::size_t>(i)) : std::string_view();
  };
  auto fail = [](const char* what) { return std::unexpected(ParseError{what}); };
  // Appends the byte at `pointer`, which the caller has found to go in
  // unchanged, and the run after it that `plain` accepts, in one go; leaves
  // `pointer` on the last byte taken. Byte by byte through the state machine
  // would give the same result.
  auto take_run = [&](std::ptrdiff_t& pointer, std::string& out, auto plain) {
    std::ptrdiff_t end = pointer + 1;
    while (end < n && plain(input[static_cast<std::size_t>(end)])) ++end;
    out.append(
        input.substr(static_cast<std::size_t>(pointer), static_cast<std::size_t>(end - pointer)));
    pointer = end - 1;
  };

  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const int c = at(pointer);
    switch (state) {
      case State::kSchemeStart:
        if (c != kEof && is_ascii_alpha(static_cast<char>(c))) {
          buffer += to_ascii_lower(static_cast<char>(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --pointer;
        }
        break;

      case State::kScheme:
        if (c != kEof &&
            (is_ascii_alphanumeric(static_cast<char>(c)) || c == '+' || c == '-' || c == '.')) {
          buffer += to_ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = buffer;
          special = is_special_scheme(url.scheme);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::kFile;
          } else if (special && base && base->scheme == url.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (special) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(pointer + 1) == '/') {
            state = State::kPathOrAuthority;
            ++pointer;
          } else {
            url.opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          buffer.clear();
          state = State::kNoScheme;
          pointer = -1;
        }
        break;

      case State::kNoScheme:
        if (!base || (base->opaque_path && c != '#')) {
          return fail(base ? kOpaqueBase : kMissingScheme);
        } else if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          special = is_special_scheme(url.scheme);
          url.path = base->path;
          url.opaque_path = true;
          url.query = base->query;
          url.fragment.emplace();
          state = State::kFragment;
        } else if (base->scheme != "file") {
          state = State::kRelative;
          --pointer;
        } else {
          state = State::kFile;
          --pointer;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(pointer + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::kRelative;
          --pointer;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kRelative:
        url.scheme = base->scheme;
        special = is_special_scheme(url.scheme);
        if (c == '/' || (special && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          copy_authority(url, *base);
          url.path = base->path;
          url.query = base->query;
          if (!query_or_fragment(c, url, state) && c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::kPath;
            --pointer;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          copy_authority(url, *base);
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        if (c == '/' && at(pointer + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::kSpecialAuthorityIgnoreSlashes;
          --pointer;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --pointer;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char cp : buffer) {
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url.password : url.username, cp,
                                   kUserinfoSet);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(kMissingHost);
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          take_run(pointer, buffer, [special](char b) {
            return b != '@' && b != '/' && b != '?' && b != '#' && !(special && b == '\\');
          });
        }
        break;

      case State::kHost:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(kMissingHost);
          if (!host_from_buffer(buffer, special, url)) return fail(kInvalidHost);
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --pointer;
          if (special && buffer.empty()) return fail(kMissingHost);
          if (!host_from_buffer(buffer, special, url)) return fail(kInvalidHost);
          state = State::kPathStart;
        } else if (c == '[' || c == ']') {
          inside_brackets = c == '[';
          buffer += static_cast<char>(c);
        } else {
          take_run(pointer, buffer, [special](char b) {
            return b != ':' && b != '[' && b != ']' && b != '/' && b != '?' && b != '#' &&
                   !(special && b == '\\');
          });
        }
        break;

      case State::kPort:
        if (c != kEof && is_ascii_digit(static_cast<char>(c))) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return fail(kInvalidPort);
            }
            if (static_cast<int>(port) == default_port(url.scheme)) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --pointer;
        } else {
          return fail(kInvalidPort);
        }
        break;

      case State::kFile:
        url.scheme = "file";
        special = true;
        url.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (!query_or_fragment(c, url, state) && c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(rest(pointer))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::kPath;
            --pointer;
          }
        } else {
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            std::string_view first = first_segment(base->path);
            if (!starts_with_windows_drive_letter(rest(pointer)) &&
                is_normalized_windows_drive_letter(first)) {
              url.path += '/';
              url.path += first;
            }
          }
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter stays in the buffer and becomes the first
            // path segment.
            state = State::kPath;
          } else if (buffer.empty()) {
            url.host.emplace();
            state = State::kPathStart;
          } else {
            auto host = detail::parse_host(buffer, !special);
            if (!host) return fail(kInvalidHost);
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPathStart:
        if (special) {
          state = State::kPath;
          if (c != '/' && c != '\\') --pointer;
        } else if (!query_or_fragment(c, url, state) && c != kEof) {
          state = State::kPath;
          if (c != '/') --pointer;
        }
        break;

      case State::kPath:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path += '/';
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path += '/';
          } else {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path += '/';
            url.path += buffer;
          }
          buffer.clear();
          query_or_fragment(c, url, state);
        } else if (detail::in_encode_set(static_cast<char>(c), kPathSet)) {
          append_percent_encoded(buffer, static_cast<char>(c), kPathSet);
        } else {
          take_run(pointer, buffer, [special](char b) {
            return b != '/' && b != '?' && b != '#' && !(special && b == '\\') &&
                   !detail::in_encode_set(b, kPathSet);
          });
        }
        break;

      case State::kOpaquePath:
        if (query_or_fragment(c, url, state)) break;
        if (c == ' ') {
          // A space before the query or fragment would otherwise be lost
          // when the path's trailing spaces are stripped.
          int next = at(pointer + 1);
          if (next == '?' || next == '#') {
            url.path += "%20";
          } else {
            url.path += ' ';
          }
        } else if (c != kEof) {
          append_percent_encoded(url.path, static_cast<char>(c), kC0ControlSet);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          const detail::EncodeSet set = special ? kSpecialQuerySet : kQuerySet;
          if (detail::in_encode_set(static_cast<char>(c), set)) {
            append_percent_encoded(*url.query, static_cast<char>(c), set);
          } else {
            take_run(pointer, *url.query,
                     [set](char b) { return b != '#' && !detail::in_encode_set(b, set); });
          }
        }
        break;

      case State::kFragment:
        if (c == kEof) break;
        if (detail::in_encode_set(static_cast<char>(c), kFragmentSet)) {
          append_percent_encoded(*url.fragment, static_cast<char>(c), kFragmentSet);
        } else {
          take_run(pointer, *url.fragment,
                   [](char b) { return !detail::in_encode_set(b, kFragmentSet); });
        }
        break;
    }
    if (pointer >= n) break;
  }
  const std::size_t total = url.scheme.size() + url.username.size() + url.password.size() +
                            (url.host ? url.host->size() : 0) + url.path.size() +
                            (url.query ? url.query->size() : 0) +
                            (url.fragment ? url.fragment->size() : 0) + 16;
  if (total > 0xFFFFFFFFu) return fail(kTooLong);
  return UrlBuilder::build(url);
}

std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    auto inner = Url::parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return inner->origin();
    }
    return "null";
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    std::string out;
    out.reserve(s.size() + 3 + host().size());
    out += s;
    out += "://";
    out += host();
    return out;
  }
  return "null";
}

std::string_view Url::scheme() const {
  return std::string_view(href_).substr(0, scheme_end_);
}

std::string_view Url::protocol() const {
  return std::string_view(href_).substr(0, href_.empty() ? 0 : scheme_end_ + 1);
}

std::string_view Url::username() const {
  return std::string_view(href_).substr(username_start_, username_end_ - username_start_);
}

std::string_view Url::password() const {
  return std::string_view(href_).substr(password_start_, password_end_ - password_start_);
}

std::string_view Url::host() const {
  if (!host_present_) return {};
  std::uint32_t end = port_ ? port_end_ : host_end_;
  return std::string_view(href_).substr(host_start_, end - host_start_);
}

std::string_view Url::hostname() const {
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string_view Url::port() const {
  return std::string_view(href_).substr(port_start_, port_end_ - port_start_);
}

std::string_view Url::pathname() const {
  return std::string_view(href_).substr(path_start_, path_end_ - path_start_);
}

std::string_view Url::search() const {
  if (!has_query_ || query_end_ - query_start_ <= 1) return {};
  return std::string_view(href_).substr(query_start_, query_end_ - query_start_);
}

std::string_view Url::hash() const {
  if (!has_fragment_ || href_.size() - fragment_start_ <= 1) return {};
  return std::string_view(href_).substr(fragment_start_);
}

std::optional<std::string_view> Url::host_text() const {
  if (!host_present_) return std::nullopt;
  return hostname();
}

}  // namespace weburl

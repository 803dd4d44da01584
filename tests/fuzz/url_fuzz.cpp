// The URL parser, with and without a base. Input: "input" alone, or
// "base" NUL "input" (the input is then parsed alone and against the base).
//
// For every URL that parses:
// - its href parses again to the same href and the same components, with or
//   without a base (an href is absolute);
// - the accessors rebuild the href, as the URL Standard's serializer writes it
//   (the API's search and hash hide an empty query or fragment, so "?" and "#"
//   may stand in their place);
// - the href is printable ASCII, with a blank only inside an opaque path;
// - the port accessor is the port number in decimal and never the scheme's
//   default port; host is hostname plus ":" port; a web origin is
//   protocol "//" host;
// - a special URL's domain is what UTS #46 ToASCII makes of it (ICU, with the
//   Standard's flags and beStrict false), so every "xn--" label in it is valid
//   Punycode.

#include <unicode/uidna.h>

#include <memory>
#include <string>

#include "fuzz_support.h"
#include "weburl/url.h"

namespace {

using pelmo_fuzz::show;
using weburl::Url;

struct UidnaCloser {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, UidnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    if (U_FAILURE(status)) std::abort();
    return std::unique_ptr<UIDNA, UidnaCloser>(p);
  }();
  return idna.get();
}

// beStrict false: CheckHyphens and VerifyDnsLength are off, so the errors
// that only they raise do not count.
constexpr std::uint32_t kNotStrictErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ToASCII of an ASCII domain, or nothing when UTS #46 refuses it.
std::optional<std::string> to_ascii(std::string_view domain) {
  std::string out(domain.size() * 2 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length =
      uidna_nameToASCII_UTF8(uts46(), domain.data(), static_cast<int32_t>(domain.size()),
                             out.data(), static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), '\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = uidna_nameToASCII_UTF8(uts46(), domain.data(), static_cast<int32_t>(domain.size()),
                                    out.data(), static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status) || (info.errors & ~kNotStrictErrors) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

bool is_web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

std::string components(const Url& u) {
  std::string out;
  for (const std::string_view part : {u.protocol(), u.username(), u.password(), u.hostname(),
                                      u.port(), u.pathname(), u.search(), u.hash()}) {
    out += show(part);
    out += ' ';
  }
  return out;
}

void check_rebuild(const Url& u) {
  const std::string& href = u.href();
  std::string rebuilt(u.protocol());
  if (u.has_host()) {
    rebuilt += "//";
    if (!u.username().empty() || !u.password().empty()) {
      rebuilt += u.username();
      if (!u.password().empty()) {
        rebuilt += ':';
        rebuilt += u.password();
      }
      rebuilt += '@';
    }
    rebuilt += u.hostname();
    if (!u.port().empty()) {
      rebuilt += ':';
      rebuilt += u.port();
    }
  } else if (!u.has_opaque_path() && u.pathname().starts_with("//")) {
    rebuilt += "/.";
  }
  rebuilt += u.pathname();
  FUZZ_CHECK(href.starts_with(rebuilt), "href " + show(href) + " rebuilt " + show(rebuilt));
  std::string_view rest = std::string_view(href).substr(rebuilt.size());
  if (!u.search().empty()) {
    FUZZ_CHECK(rest.starts_with(u.search()), "href " + show(href) + " search " + show(u.search()));
    rest.remove_prefix(u.search().size());
  } else if (rest.starts_with('?')) {
    rest.remove_prefix(1);  // an empty query
  }
  if (!u.hash().empty()) {
    FUZZ_CHECK(rest == u.hash(), "href " + show(href) + " hash " + show(u.hash()));
  } else {
    FUZZ_CHECK(rest.empty() || rest == "#", "href " + show(href) + " left " + show(rest));
  }

  FUZZ_CHECK(u.protocol() == std::string(u.scheme()) + ":", components(u));
  FUZZ_CHECK(u.port().empty() == !u.port_number(), components(u));
  if (u.port_number()) {
    FUZZ_CHECK(u.port() == std::to_string(*u.port_number()), components(u));
    const std::string_view s = u.scheme();
    const int default_port = s == "http" || s == "ws"     ? 80
                             : s == "https" || s == "wss" ? 443
                             : s == "ftp"                 ? 21
                                                          : -1;
    FUZZ_CHECK(*u.port_number() != default_port, "default port kept: " + show(href));
  }
  const std::string host =
      std::string(u.hostname()) + (u.port().empty() ? "" : ":" + std::string(u.port()));
  FUZZ_CHECK(u.host() == host || (!u.has_host() && u.host().empty()), components(u));
  FUZZ_CHECK(u.has_host() == u.host_text().has_value(), components(u));
  if (is_web_scheme(u.scheme())) {
    FUZZ_CHECK(u.origin() == std::string(u.protocol()) + "//" + host,
               "origin " + show(u.origin()) + " of " + show(href));
  }
}

void check_serialization(const Url& u) {
  const std::string& href = u.href();
  const std::size_t path_end = href.size() - u.hash().size() - u.search().size();
  for (std::size_t i = 0; i < href.size(); ++i) {
    const auto b = static_cast<unsigned char>(href[i]);
    const bool blank_in_opaque_path = b == ' ' && u.has_opaque_path() && i < path_end;
    FUZZ_CHECK((b > 0x20 && b < 0x7F) || blank_in_opaque_path,
               "byte " + std::to_string(i) + " of " + show(href));
  }
}

void check_domain(const Url& u) {
  if (!u.is_special() || u.hostname().empty() || u.hostname().front() == '[') return;
  const std::string_view domain = u.hostname();
  const auto ascii = to_ascii(domain);
  FUZZ_CHECK(ascii.has_value(),
             "UTS #46 refuses the domain " + show(domain) + " of " + show(u.href()));
  FUZZ_CHECK(*ascii == domain, "domain " + show(domain) + " is " + show(*ascii) + " in ASCII");
}

void check_reparse(const Url& u, const Url* base) {
  const auto again = Url::parse(u.href());
  FUZZ_CHECK(again.has_value(), "href does not parse: " + show(u.href()) + " (" +
                                    (again ? std::string() : again.error().what) + ")");
  FUZZ_CHECK(again->href() == u.href(), show(u.href()) + " parses to " + show(again->href()));
  FUZZ_CHECK(components(*again) == components(u),
             components(*again) + "\nagainst\n" + components(u));
  FUZZ_CHECK(again->has_host() == u.has_host() && again->has_opaque_path() == u.has_opaque_path(),
             show(u.href()));
  if (base != nullptr) {
    const auto resolved = Url::parse(u.href(), base);
    FUZZ_CHECK(resolved && resolved->href() == u.href(),
               show(u.href()) + " against the base " + show(base->href()) + " gives " +
                   (resolved ? show(resolved->href()) : resolved.error().what));
  }
}

void check(const Url& u, const Url* base) {
  check_reparse(u, base);
  check_rebuild(u);
  check_serialization(u);
  check_domain(u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = pelmo_fuzz::as_text(data, size);
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) {
    if (const auto u = Url::parse(text)) check(*u, nullptr);
    return 0;
  }
  const auto base = Url::parse(text.substr(0, nul));
  const std::string_view input = text.substr(nul + 1);
  if (base) check(*base, nullptr);
  if (const auto alone = Url::parse(input)) check(*alone, base ? &*base : nullptr);
  if (base) {
    if (const auto resolved = Url::parse(input, &*base)) check(*resolved, &*base);
  }
  return 0;
}

// WHATWG URL Standard: the basic URL parser, its serializer and the URL
// accessors of the URL API. No GTK, no GLib; ICU does the IDNA work.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace weburl {

// Why a parse failed. `what` is a short English text for diagnostics,
// such as "invalid host" or "missing scheme"; callers never show it to pages.
struct ParseError {
  std::string what;
};

// One parsed URL. Cheap to copy; every accessor is a view into `href()` or a
// short string derived from it, valid as long as the Url lives.
class Url {
 public:
  // The basic URL parser with no state override. `base` resolves relative input.
  // The input is UTF-8; ill-formed bytes count as U+FFFD, as in a browser.
  static std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

  // The serialization, exactly as the Standard writes it.
  const std::string& href() const { return href_; }
  // The ASCII serialization of the origin ("null" for opaque origins).
  std::string origin() const;

  std::string_view scheme() const;    // "https", without the colon
  std::string_view protocol() const;  // "https:"
  std::string_view username() const;
  std::string_view password() const;
  std::string_view host() const;      // hostname plus ":" port when a port is set
  std::string_view hostname() const;  // the serialized host, empty when there is none
  std::string_view port() const;      // empty when null (default ports are elided)
  std::string_view pathname() const;
  std::string_view search() const;  // "" or "?" + query
  std::string_view hash() const;    // "" or "#" + fragment

  bool has_host() const { return host_end_ > host_start_ || host_present_; }
  // The host as text when the URL has one (an empty host of a file URL
  // counts as present and empty). Absent for "mailto:x" and the like.
  std::optional<std::string_view> host_text() const;
  std::optional<std::uint16_t> port_number() const { return port_; }
  bool is_special() const { return special_; }
  bool has_opaque_path() const { return opaque_path_; }

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class UrlBuilder;
  std::string href_;
  // Offsets into href_ of each component, filled by the serializer.
  std::uint32_t scheme_end_ = 0;  // index of ':'
  std::uint32_t username_start_ = 0, username_end_ = 0;
  std::uint32_t password_start_ = 0, password_end_ = 0;
  std::uint32_t host_start_ = 0, host_end_ = 0;
  std::uint32_t port_start_ = 0, port_end_ = 0;
  std::uint32_t path_start_ = 0, path_end_ = 0;
  std::uint32_t query_start_ = 0, query_end_ = 0;  // query_start_ at '?' when present
  std::uint32_t fragment_start_ = 0;               // at '#' when present
  std::optional<std::uint16_t> port_;
  bool host_present_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool special_ = false;
  bool opaque_path_ = false;
};

}  // namespace weburl

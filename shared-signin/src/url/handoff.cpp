#include "shared_signin/url/handoff.h"

#include "pelmo/build_settings.h"
#include "signin_text.h"
#include "weburl/url.h"

namespace signin {

std::string signin_base_url() {
  return "https://" + std::string(pelmo::build::kAppHost);
}

std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

std::string sanitize_next_path(std::string_view address) {
  std::string_view rest = trim_unicode_space(address);
  if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    rest.remove_prefix(scheme_end + 3);
  }
  std::string path;
  const auto cut = rest.find_first_of("/?#");
  if (cut == std::string_view::npos) {
    path = "/";
  } else if (rest[cut] == '/') {
    path = rest.substr(cut);
  } else {
    path = "/";
    path += rest.substr(cut);
  }
  // A leading "//" would make the platform's page read a host out of it.
  std::size_t extra = 0;
  while (path.size() - extra >= 2 && path[extra] == '/' && path[extra + 1] == '/') ++extra;
  path.erase(0, extra);
  // So would "/\host" or "/<tab>/host": a URL parser takes a backslash for a
  // slash and drops tabs and line breaks. Whatever the platform's page
  // resolves the path against its own address must stay on its origin.
  static const auto base = weburl::Url::parse(signin_base_url() + "/");
  if (!base) return "/";
  const auto resolved = weburl::Url::parse(path, &*base);
  if (!resolved || resolved->origin() != base->origin()) return "/";
  return path;
}

std::string handoff_url(std::string_view ticket, std::string_view next_path) {
  return signin_base_url() + "/api/sso/session?ticket=" + percent_encode_component(ticket) +
         "&next=" + percent_encode_component(next_path);
}

}  // namespace signin

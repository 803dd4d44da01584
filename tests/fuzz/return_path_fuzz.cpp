// The hand-off's return path. Input: an address, then optionally a NUL and
// a ticket.
//
// - The return path starts with exactly one "/", and is a lone "/" or a tail
//   of the trimmed address (behind a "/" of its own when the tail starts
//   with "?" or "#"): nothing is made up.
// - Resolved by the URL parser against the application host's origin it
//   stays on that origin, so the platform's hand-off page can never be sent
//   elsewhere.
// - The hand-off address parses, stays on that origin and on the hand-off
//   page, and its query gives back the ticket and the return path unchanged.

#include <string>

#include "fuzz_support.h"
#include "shared_signin/url/handoff.h"
#include "weburl/url.h"

namespace {

using pelmo_fuzz::show;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

const weburl::Url& app_origin() {
  static const weburl::Url url = *weburl::Url::parse(signin::signin_base_url());
  return url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = pelmo_fuzz::as_text(data, size);
  const std::size_t nul = text.find('\0');
  const std::string_view address = text.substr(0, nul);
  const std::string_view ticket = nul == std::string_view::npos ? "" : text.substr(nul + 1);

  const std::string path = signin::sanitize_next_path(address);
  FUZZ_CHECK(path.starts_with('/') && !path.starts_with("//"),
             show(address) + " gives " + show(path));
  const bool tail = address.find(path) != std::string_view::npos ||
                    address.find(std::string_view(path).substr(1)) != std::string_view::npos;
  FUZZ_CHECK(path == "/" || tail, show(address) + " gives " + show(path));

  const auto resolved = weburl::Url::parse(path, &app_origin());
  FUZZ_CHECK(resolved.has_value(), show(path) + " does not resolve");
  FUZZ_CHECK(resolved->origin() == app_origin().origin(),
             show(address) + " gives the return path " + show(path) + ", which leads to " +
                 show(resolved->href()));

  const std::string handoff = signin::handoff_url(ticket, path);
  const auto url = weburl::Url::parse(handoff);
  FUZZ_CHECK(url.has_value(), show(handoff) + " does not parse");
  FUZZ_CHECK(url->origin() == app_origin().origin() && url->pathname() == "/api/sso/session" &&
                 url->hash().empty(),
             show(handoff) + " parses as " + show(url->href()));
  FUZZ_CHECK(url->href() == handoff, show(handoff) + " parses as " + show(url->href()));
  // Components percent-encoded this way hold no "&", "=" or "#" of their own.
  std::string_view query = url->search();
  FUZZ_CHECK(query.starts_with("?ticket="), show(handoff));
  query.remove_prefix(8);
  const std::size_t amp = query.find('&');
  FUZZ_CHECK(amp != std::string_view::npos && query.substr(amp).starts_with("&next=") &&
                 query.find('&', amp + 1) == std::string_view::npos,
             show(handoff));
  FUZZ_CHECK(percent_decode(query.substr(0, amp)) == ticket, show(handoff));
  FUZZ_CHECK(percent_decode(query.substr(amp + 6)) == path, show(handoff));
  return 0;
}

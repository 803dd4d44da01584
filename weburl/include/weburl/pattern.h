// The two matchers of the command permission model: origin patterns in the
// URL Pattern Standard's constructor-string form, and shell-style label
// globs. Both compile once; matching never parses or allocates.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "weburl/url.h"

namespace weburl {

// A compiled URL pattern such as "https://*.example.com". Components left
// out get the defaults of the permission model: no port means the default
// port only; a missing, empty or "/" path and a missing or empty query or
// fragment match anything.
class OriginPattern {
 public:
  // Errors carry a short text naming the problem, e.g. "regular expression
  // groups are not supported".
  static std::expected<OriginPattern, std::string> parse(std::string_view source);

  const std::string& source_text() const { return source_; }
  bool matches(const Url& url) const;

  // One compiled component: a sequence of literal runs and "*" wildcards.
  struct Component {
    std::vector<std::string> literals;  // literal runs between the wildcards
    bool leading_wildcard = false;
    bool trailing_wildcard = false;
    bool any = false;  // "*" alone: matches everything, the empty text included
    bool matches(std::string_view text) const;
  };

 private:
  std::string source_;
  Component protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

// A shell-style glob over a whole window label: "*" matches any run of
// characters (none included); every other character matches itself,
// case-sensitively.
class LabelGlob {
 public:
  static std::expected<LabelGlob, std::string> compile(std::string_view pattern);

  const std::string& source_text() const { return source_; }
  bool matches(std::string_view label) const;

 private:
  std::string source_;
  OriginPattern::Component compiled_;
};

}  // namespace weburl

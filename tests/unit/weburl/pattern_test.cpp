// The permission model's matchers: origin patterns against parsed page
// addresses, label globs against window labels.
#include "weburl/pattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "weburl/url.h"

// Counts allocations so that the matching tests can prove they make none.
namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using weburl::LabelGlob;
using weburl::OriginPattern;
using weburl::Url;

struct OriginCase {
  const char* pattern;
  const char* address;
  bool expected;
};

const OriginCase kOriginCases[] = {
    // The application host, whatever the path, query and fragment.
    {"https://app.pelmo.ir", "https://app.pelmo.ir/app/crypto-wallet?standalone=1&sv=1.0.0.15",
     true},
    {"https://app.pelmo.ir", "https://app.pelmo.ir/a/b?c=d#frag", true},
    {"https://app.pelmo.ir", "https://app.pelmo.ir", true},
    {"https://app.pelmo.ir", "https://APP.Pelmo.IR/", true},
    {"https://app.pelmo.ir", "https://user:secret@app.pelmo.ir/", true},
    {"https://app.pelmo.ir", "https://www.pelmo.ir/", false},
    {"https://app.pelmo.ir", "https://app.pelmo.ir.evil.example/", false},
    // The second host.
    {"https://www.pelmo.ir", "https://www.pelmo.ir/?x#y", true},
    {"https://www.pelmo.ir", "https://app.pelmo.ir/", false},
    // Subdomains at any depth, but never the bare domain or a look-alike.
    {"https://*.pelmo.ir", "https://a.pelmo.ir/", true},
    {"https://*.pelmo.ir", "https://deep.sub.pelmo.ir/x?y", true},
    {"https://*.pelmo.ir", "https://app.pelmo.ir/", true},
    {"https://*.pelmo.ir", "https://pelmo.ir/", false},
    {"https://*.pelmo.ir", "https://evilpelmo.ir/", false},
    {"https://*.pelmo.ir", "https://pelmo.ir.evil.example/", false},
    // Scheme and port.
    {"https://app.pelmo.ir", "http://app.pelmo.ir/", false},
    {"https://*.pelmo.ir", "http://a.pelmo.ir/", false},
    {"https://*.pelmo.ir", "wss://a.pelmo.ir/", false},
    {"https://app.pelmo.ir", "https://app.pelmo.ir:8443/", false},
    {"https://*.pelmo.ir", "https://a.pelmo.ir:8443/", false},
    {"https://app.pelmo.ir", "https://app.pelmo.ir:443/", true},
    {"https://app.pelmo.ir:443", "https://app.pelmo.ir/", true},
    {"https://app.pelmo.ir:0443", "https://app.pelmo.ir:443/", true},
    {"https://app.pelmo.ir:8443", "https://app.pelmo.ir:8443/x", true},
    {"https://app.pelmo.ir:8443", "https://app.pelmo.ir/", false},
    {"https://app.pelmo.ir:*", "https://app.pelmo.ir:9/", true},
    // The pattern's own text is canonicalized like an address.
    {"HTTPS://App.Pelmo.IR", "https://app.pelmo.ir/", true},
    {"https://app.pelmo.ir/", "https://app.pelmo.ir/anything", true},
    {"https://B\xC3\xBC"
     "cher.example",
     "https://xn--bcher-kva.example/", true},
    {"https://*.b\xC3\xBC"
     "cher.example",
     "https://a.xn--bcher-kva.example/", true},
    {"https://0x7f.0.0.1", "https://127.0.0.1/", true},
    {"https://[0::1]:8443", "https://[::1]:8443/", true},
    // Given components are kept and compared.
    {"https://app.pelmo.ir/app/*", "https://app.pelmo.ir/app/crypto-wallet", true},
    {"https://app.pelmo.ir/app/*", "https://app.pelmo.ir/other", false},
    {"https://app.pelmo.ir/x?standalone=*", "https://app.pelmo.ir/x?standalone=1", true},
    {"https://app.pelmo.ir/x?standalone=*", "https://app.pelmo.ir/x?other=1", false},
    {"https://app.pelmo.ir#top", "https://app.pelmo.ir/#top", true},
    {"https://app.pelmo.ir#top", "https://app.pelmo.ir/#bottom", false},
};

TEST(OriginPattern, MatchesTable) {
  for (const auto& c : kOriginCases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.address);
    auto pattern = OriginPattern::parse(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    EXPECT_EQ(pattern->source_text(), c.pattern);
    auto url = Url::parse(c.address);
    ASSERT_TRUE(url.has_value()) << url.error().what;
    EXPECT_EQ(pattern->matches(*url), c.expected);
  }
}

struct ErrorCase {
  const char* pattern;
  const char* error;
};

const ErrorCase kErrorCases[] = {
    {"https://:sub.pelmo.ir", "named groups are not supported"},
    {"https://app.pelmo.ir/:id", "named groups are not supported"},
    {"https://app.pelmo.ir/(\\d+)", "regular expression groups are not supported"},
    {"https://(app|www).pelmo.ir", "regular expression groups are not supported"},
    {"https://*?.pelmo.ir", "modifiers are not supported"},
    {"https://app.pelmo.ir/a*+", "modifiers are not supported"},
    {"https://app.pelmo.ir/a*?x", "modifiers are not supported"},
    {"https://{app.}?pelmo.ir", "{...} groups are not supported"},
    {"app.pelmo.ir", "missing scheme followed by \"://\""},
    {"https:app.pelmo.ir", "missing scheme followed by \"://\""},
    {"https://", "missing host"},
    {"https:///path", "missing host"},
    {"https://app.pelmo.ir:99999", "invalid port"},
    {"https://app.pelmo.ir:8x", "invalid port"},
    {"https://app pelmo.ir", "invalid host"},
};

TEST(OriginPattern, RefusesUnsupportedSyntax) {
  for (const auto& c : kErrorCases) {
    SCOPED_TRACE(c.pattern);
    auto pattern = OriginPattern::parse(c.pattern);
    ASSERT_FALSE(pattern.has_value());
    EXPECT_EQ(pattern.error(), c.error);
  }
}

// An escaped special character is a literal, not syntax.
TEST(OriginPattern, EscapedCharacterIsLiteral) {
  auto pattern = OriginPattern::parse("https://app.pelmo.ir/a\\*b");
  ASSERT_TRUE(pattern.has_value()) << pattern.error();
  EXPECT_TRUE(pattern->matches(*Url::parse("https://app.pelmo.ir/a*b")));
  EXPECT_FALSE(pattern->matches(*Url::parse("https://app.pelmo.ir/axxb")));
}

struct GlobCase {
  const char* glob;
  const char* label;
  bool expected;
};

const GlobCase kGlobCases[] = {
    {"main", "main", true},
    {"main", "main2", false},
    {"main", "Main", false},
    {"main", "", false},
    {"pelmo-battle-*", "pelmo-battle-", true},
    {"pelmo-battle-*", "pelmo-battle-42", true},
    {"pelmo-battle-*", "pelmo-battle", false},
    {"pelmo-battle-*", "Pelmo-battle-1", false},
    {"pelmo-battle-*", "pelmo-game", false},
    {"private-*", "private-", true},
    {"private-*", "private-x", true},
    {"private-*", "private", false},
    {"private-*", "PRIVATE-x", false},
    {"*", "", true},
    {"*", "anything", true},
    {"", "", true},
    {"", "x", false},
    {"a*b*c", "abc", true},
    {"a*b*c", "aXbYc", true},
    {"a*b*c", "acb", false},
    {"a*a", "a", false},
    {"a*a", "aa", true},
    {"**x", "x", true},
    // Only "*" is special.
    {"a?", "a?", true},
    {"a?", "ab", false},
    {"[ab]", "[ab]", true},
    {"[ab]", "a", false},
};

TEST(LabelGlob, MatchesTable) {
  for (const auto& c : kGlobCases) {
    SCOPED_TRACE(std::string(c.glob) + " against \"" + c.label + "\"");
    auto glob = LabelGlob::compile(c.glob);
    ASSERT_TRUE(glob.has_value()) << glob.error();
    EXPECT_EQ(glob->source_text(), c.glob);
    EXPECT_EQ(glob->matches(c.label), c.expected);
  }
}

// The access check runs on every page command: matching must not allocate.
TEST(Matchers, MatchWithoutAllocating) {
  auto origin = OriginPattern::parse("https://*.pelmo.ir");
  auto glob = LabelGlob::compile("pelmo-battle-*");
  auto url = Url::parse("https://app.pelmo.ir/app/crypto-wallet?standalone=1&sv=1.0.0.15#h");
  ASSERT_TRUE(origin && glob && url);
  const long before = g_allocations.load();
  bool all = true;
  for (int i = 0; i < 100; ++i) {
    all = origin->matches(*url) && all;
    all = glob->matches("pelmo-battle-7") && all;
    all = !glob->matches("pelmo-game") && all;
  }
  EXPECT_EQ(g_allocations.load() - before, 0);
  EXPECT_TRUE(all);
}

}  // namespace

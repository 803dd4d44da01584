// What the conformance data leaves out: byte input that is not UTF-8, the
// host text, the panel address and its accessors.
#include "weburl/url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using weburl::Url;

TEST(Url, PanelAddressComponents) {
  auto url = Url::parse("  https://app.pelmo.ir/app/crypto-wallet?standalone=1&sv=1.0.0.15\n");
  ASSERT_TRUE(url.has_value()) << url.error().what;
  EXPECT_EQ(url->href(), "https://app.pelmo.ir/app/crypto-wallet?standalone=1&sv=1.0.0.15");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->host_text(), "app.pelmo.ir");
  EXPECT_EQ(url->host(), "app.pelmo.ir");
  EXPECT_EQ(url->port(), "");
  EXPECT_EQ(url->port_number(), std::nullopt);
  EXPECT_EQ(url->pathname(), "/app/crypto-wallet");
  EXPECT_EQ(url->search(), "?standalone=1&sv=1.0.0.15");
  EXPECT_EQ(url->hash(), "");
  EXPECT_EQ(url->origin(), "https://app.pelmo.ir");
  EXPECT_TRUE(url->is_special());
  EXPECT_TRUE(url->has_host());
}

TEST(Url, DefaultPortIsElided) {
  auto a = Url::parse("https://h:443");
  auto b = Url::parse("https://h");
  auto c = Url::parse("https://h:8443");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->port(), "");
  EXPECT_EQ(c->port(), "8443");
  EXPECT_EQ(c->port_number(), 8443);
  EXPECT_EQ(c->host(), "h:8443");
  EXPECT_EQ(c->hostname(), "h");
}

struct HostTextCase {
  const char* input;
  std::optional<std::string> host;
};

TEST(Url, HostText) {
  const HostTextCase cases[] = {
      {"mailto:someone@example.com", std::nullopt},
      {"file:///etc/hosts", ""},
      {"https://B\xC3\xBC"
       "cher.example/",
       "xn--bcher-kva.example"},
      {"https://0x7f.1/", "127.0.0.1"},
      {"https://[0:0::1]/", "[::1]"},
      {"foo://Opaque.Host/", "Opaque.Host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << url.error().what;
    auto host = url->host_text();
    ASSERT_EQ(host.has_value(), c.host.has_value());
    if (host) {
      EXPECT_EQ(*host, *c.host);
    }
  }
}

// Bytes that are not UTF-8 stand for U+FFFD, one per maximal ill-formed
// subsequence, before percent-encoding.
TEST(Url, InvalidUtf8BecomesReplacementCharacter) {
  struct Case {
    std::string input;
    const char* href;
  } cases[] = {
      {"https://h/\xFF", "https://h/%EF%BF%BD"},
      {"https://h/a\xC3", "https://h/a%EF%BF%BD"},
      {"https://h/?\xE2\x82x", "https://h/?%EF%BF%BDx"},
      {"https://h/#\xED\xA0\x80", "https://h/#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://h/\xF0\x9F\x98\x80", "https://h/%F0%9F%98%80"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << url.error().what;
    EXPECT_EQ(url->href(), c.href);
  }
  // In a host the replacement character is refused by IDNA.
  EXPECT_FALSE(Url::parse("https://a\xFF.example/").has_value());
}

// Long names go to IDNA in slices of labels; the Bidi rule still holds for
// the whole name: one right-to-left label anywhere makes "1a" (a label that
// starts with a digit) invalid everywhere else.
TEST(Url, BidiRuleSpansAllLabelsOfALongName) {
  const std::string alef = "\xD7\x90";
  std::string middle;
  for (int i = 0; i < 150; ++i) middle += "b.";
  struct Case {
    std::string host;
    bool parses;
  } cases[] = {
      {"1a." + alef, false},
      {"1a." + middle + alef, false},
      {alef + "." + middle + "1a", false},
      {"xn--4db." + middle + "1a\xC3\xA9", false},
      {"1a." + middle + "\xC3\xA9", true},
      {alef + "." + middle + "a1", true},
  };
  for (const auto& c : cases) {
    auto url = Url::parse("https://" + c.host + "/");
    EXPECT_EQ(url.has_value(), c.parses) << c.host.substr(0, 12) << "...";
  }
  auto url = Url::parse("https://1a." + middle + "\xC3\xA9/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->hostname(), "1a." + middle + "xn--9ca");
}

// An ASCII host is only lower-cased, unless one of its labels starts with
// "xn--": then the whole name goes through domain to ASCII, and a label that
// is not valid Punycode, or decodes to nothing, to ASCII only, to a label
// that itself starts with "xn--" or to a label that IDNA refuses, fails.
TEST(Url, PunycodeLabelsOfAsciiHostsAreChecked) {
  struct Case {
    const char* input;
    const char* host;  // nullptr: the parse fails
  } cases[] = {
      {"http://xn--a/", nullptr},
      {"http://xn--/", nullptr},
      {"http://a.xn--0.com/", nullptr},
      {"http://XN--A/", nullptr},
      {"http://a.Xn--0.com/", nullptr},
      {"http://xn--abc-/", nullptr},          // decodes to ASCII only
      {"http://xn--xn---epa.com/", nullptr},  // decodes to a label starting with "xn--"
      {"http://xn--ls8h=/", nullptr},         // not a Punycode digit
      {"http://xn--zn7c.com/", nullptr},      // U+FFFD
      {"http://xn--1ug.example/", nullptr},   // a lone joiner
      {"http://xn--a-yoc/", nullptr},         // breaks the Bidi rule
      {"http://a.b.c.xn--pokxncvks/", nullptr},
      {"file://xn--/p", nullptr},
      {"http://XN--ZCA.example/", "xn--zca.example"},
      {"http://xn--zca.xn--zca/", "xn--zca.xn--zca"},
      {"http://x..xn--zca/", "x..xn--zca"},
      {"http://-x.xn--zca/", "-x.xn--zca"},
      {"http://ab--c.xn--zca/", "ab--c.xn--zca"},
      {"http://xn--bcher-kva.example/", "xn--bcher-kva.example"},
      {"http://axn--a.example/", "axn--a.example"},  // "xn--" inside a label is no prefix
      {"http://aa--.example/", "aa--.example"},
      {"foo://xn--a/", "xn--a"},  // an opaque host is not a domain
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    if (c.host == nullptr) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << url.error().what;
    EXPECT_EQ(url->hostname(), c.host);
  }
}

TEST(Url, FailuresCarryAReason) {
  const char* inputs[] = {"app.pelmo.ir", "https://", "https://h:99999/", "https://a b/", ""};
  for (const char* input : inputs) {
    auto url = Url::parse(input);
    ASSERT_FALSE(url.has_value()) << input;
    EXPECT_FALSE(url.error().what.empty());
  }
}

TEST(Url, ResolvesAgainstBase) {
  auto base = Url::parse("https://app.pelmo.ir/app/crypto-wallet?standalone=1");
  ASSERT_TRUE(base);
  auto rel = Url::parse("../other/./x?q#f", &*base);
  ASSERT_TRUE(rel) << rel.error().what;
  EXPECT_EQ(rel->href(), "https://app.pelmo.ir/other/x?q#f");
  auto frag = Url::parse("#top", &*base);
  ASSERT_TRUE(frag);
  EXPECT_EQ(frag->href(), "https://app.pelmo.ir/app/crypto-wallet?standalone=1#top");
}

// A very long address parses in one pass and keeps every byte.
TEST(Url, LongPath) {
  std::string input = "https://h/";
  for (int i = 0; i < 200000; ++i) input += i % 7 == 0 ? "a/" : "b";
  auto url = Url::parse(input);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), input);
}

}  // namespace

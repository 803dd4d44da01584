// The URL parser against the Web Platform Tests' URL data, read at run time
// from WEBURL_WPT_DIR.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "weburl/url.h"

namespace {

using nlohmann::json;

std::optional<json> load(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(WEBURL_WPT_DIR) / name;
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return json::parse(in);
}

// Inputs whose hosts have a label starting with "xn--" that is not valid
// Punycode (or decodes to nothing or to ASCII only, or to a label that IDNA
// refuses). This copy of the data still expects them to parse, from before
// the URL Standard ran domain to ASCII on such labels of an ASCII domain;
// the Standard now makes them fail, and so does the parser.
const std::set<std::string> kPunycodeNowChecked = {
    // urltestdata.json
    "http://a.b.c.xn--pokxncvks",
    "http://10.0.0.xn--pokxncvks",
    "http://a.b.c.XN--pokxncvks",
    "http://a.b.c.Xn--pokxncvks",
    "http://10.0.0.XN--pokxncvks",
    "http://10.0.0.xN--pokxncvks",
    "file://xn--/p",
    "https://xn--/",
    // toascii.json
    "xn--a",
    "xn--a.xn--zca",
    "xn--ls8h=",
    "xn--1ug.example",
    "xn--a-yoc",
    "xn--zn7c.com",
    "xn--0.com",
};

#define LOAD_OR_SKIP(var, name) \
  auto var = load(name);        \
  if (!var)                     \
  GTEST_SKIP() << "WPT URL data not found: " << WEBURL_WPT_DIR << "/" << name << " is absent"

// urltestdata.json: every case, with every component the case gives; a
// case with "failure" must fail, also when only its base fails.
TEST(WptUrl, UrlTestData) {
  LOAD_OR_SKIP(data, "urltestdata.json");
  int ran = 0, failures_expected = 0;
  for (const json& c : *data) {
    if (!c.is_object()) continue;
    ++ran;
    const std::string input = c.at("input").get<std::string>();
    SCOPED_TRACE("input: " + input +
                 (c.at("base").is_null() ? "" : "  base: " + c.at("base").get<std::string>()));
    std::optional<weburl::Url> base;
    bool base_failed = false;
    if (!c.at("base").is_null()) {
      auto b = weburl::Url::parse(c.at("base").get<std::string>());
      if (b) {
        base = std::move(*b);
      } else {
        base_failed = true;
      }
    }
    const bool expect_failure = c.value("failure", false) || kPunycodeNowChecked.contains(input);
    if (expect_failure) ++failures_expected;
    if (base_failed) {
      EXPECT_TRUE(expect_failure) << "the base does not parse";
      continue;
    }
    auto url = weburl::Url::parse(input, base ? &*base : nullptr);
    if (expect_failure) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "does not parse: " << url.error().what;
      continue;
    }
    EXPECT_EQ(url->href(), c.at("href").get<std::string>());
    EXPECT_EQ(url->protocol(), c.at("protocol").get<std::string>());
    EXPECT_EQ(url->username(), c.at("username").get<std::string>());
    EXPECT_EQ(url->password(), c.at("password").get<std::string>());
    EXPECT_EQ(url->host(), c.at("host").get<std::string>());
    EXPECT_EQ(url->hostname(), c.at("hostname").get<std::string>());
    EXPECT_EQ(url->port(), c.at("port").get<std::string>());
    EXPECT_EQ(url->pathname(), c.at("pathname").get<std::string>());
    EXPECT_EQ(url->search(), c.at("search").get<std::string>());
    EXPECT_EQ(url->hash(), c.at("hash").get<std::string>());
    if (c.contains("origin")) {
      EXPECT_EQ(url->origin(), c.at("origin").get<std::string>());
    }
    // The serialization must read back as itself.
    auto again = weburl::Url::parse(url->href());
    ASSERT_TRUE(again.has_value()) << again.error().what;
    EXPECT_EQ(again->href(), url->href());
  }
  std::cout << "[ weburl  ] urltestdata.json: " << ran << " cases ran, " << failures_expected
            << " of them failure cases\n";
  EXPECT_GT(ran, 0);
}

// toascii.json: each input as the host of an https URL.
TEST(WptUrl, ToAscii) {
  LOAD_OR_SKIP(data, "toascii.json");
  int ran = 0;
  for (const json& c : *data) {
    if (!c.is_object()) continue;
    ++ran;
    const std::string input = c.at("input").get<std::string>();
    SCOPED_TRACE("input: " + input);
    auto url = weburl::Url::parse("https://" + input + "/x");
    if (c.at("output").is_null() || kPunycodeNowChecked.contains(input)) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "does not parse: " << url.error().what;
      continue;
    }
    const std::string output = c.at("output").get<std::string>();
    EXPECT_EQ(url->host(), output);
    EXPECT_EQ(url->hostname(), output);
    EXPECT_EQ(url->pathname(), "/x");
    EXPECT_EQ(url->href(), "https://" + output + "/x");
  }
  std::cout << "[ weburl  ] toascii.json: " << ran << " cases ran\n";
  EXPECT_GT(ran, 0);
}

// percent-encoding.json, UTF-8 outputs: the query of a special URL.
TEST(WptUrl, PercentEncodingOfQuery) {
  LOAD_OR_SKIP(data, "percent-encoding.json");
  int ran = 0;
  for (const json& c : *data) {
    if (!c.is_object() || !c.at("output").contains("utf-8")) continue;
    ++ran;
    const std::string input = c.at("input").get<std::string>();
    SCOPED_TRACE("input: " + input);
    auto url = weburl::Url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(url.has_value()) << url.error().what;
    EXPECT_EQ(url->search(), "?" + c.at("output").at("utf-8").get<std::string>());
  }
  std::cout << "[ weburl  ] percent-encoding.json: " << ran << " cases ran\n";
  EXPECT_GT(ran, 0);
}

}  // namespace

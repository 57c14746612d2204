#include <gtest/gtest.h>

#include "cfg/config.hpp"
#include "cfg/url.hpp"

namespace vr::cfg {
namespace {

constexpr const char* kOriginRule = "URL must be an origin without a path, such as https://registry.example.com";

struct UrlCase {
  std::string url;
  std::string want;  // "" for a valid URL
};

TEST(ValidateBaseUrl, AppliesTheRulesInOrder) {
  const std::vector<UrlCase> cases = {
      // accepted origins
      {"https://reg", ""},
      {"https://reg/", ""},
      {"https://reg:8443", ""},
      {"HTTPS://Reg.Example.COM", ""},
      {"http://localhost:8080", ""},
      {"http://127.0.0.1", ""},
      {"http://127.0.0.1:9/", ""},
      {"HTTP://localhost", ""},
      {"https://[::1]:8443", ""},
      {"https://[fe80::1%25en0]", ""},
      {"https://reg:", ""},  // Go accepts an empty port
      // rule 1
      {"", "URL must not be empty"},
      // rule 2: what Go's url.Parse refuses
      {":x", "not a valid URL"},
      {"://reg", "not a valid URL"},
      {"https://reg/%zz", "not a valid URL"},
      {"https://reg/%4", "not a valid URL"},
      {"https://re g", "not a valid URL"},
      {"https://reg\n", "not a valid URL"},
      {"https://reg\x7f", "not a valid URL"},
      {"https://reg:80a", "not a valid URL"},
      {"https://reg:-1", "not a valid URL"},
      {"https://[::1", "not a valid URL"},
      {"https://[::1]x", "not a valid URL"},
      {"https://[127.0.0.1]", "not a valid URL"},
      {"https://[reg]", "not a valid URL"},
      {"https://%6cocalhost", "not a valid URL"},
      {"https://us er@reg", "not a valid URL"},
      {"https://reg#%zz", "not a valid URL"},
      // rule 3
      {"http://reg", "scheme must be https, or http for localhost/127.0.0.1, got \"http\""},
      {"http://LOCALHOST", "scheme must be https, or http for localhost/127.0.0.1, got \"http\""},
      {"http://[::1]", "scheme must be https, or http for localhost/127.0.0.1, got \"http\""},
      {"http://localhost.example.com", "scheme must be https, or http for localhost/127.0.0.1, got \"http\""},
      // Plain http only for a host that is exactly a loopback name: not one
      // that merely begins with it, nor one behind loopback-looking user info.
      {"http://127.0.0.1.example.com", "scheme must be https, or http for localhost/127.0.0.1, got \"http\""},
      {"http://localhost.evil.test", "scheme must be https, or http for localhost/127.0.0.1, got \"http\""},
      {"http://127.0.0.1@evil.test", "scheme must be https, or http for localhost/127.0.0.1, got \"http\""},
      {"http://localhost@evil.test:80", "scheme must be https, or http for localhost/127.0.0.1, got \"http\""},
      {"http://evil.test@127.0.0.1", "URL must not include credentials"},
      {"ftp://reg", "scheme must be https, or http for localhost/127.0.0.1, got \"ftp\""},
      {"reg", "scheme must be https, or http for localhost/127.0.0.1, got \"\""},
      {"reg.example.com/x", "scheme must be https, or http for localhost/127.0.0.1, got \"\""},
      {"reg:8080", "scheme must be https, or http for localhost/127.0.0.1, got \"reg\""},
      {"http://user@reg/api?x#y", "scheme must be https, or http for localhost/127.0.0.1, got \"http\""},
      // rule 4
      {"https://", "URL must include a host"},
      {"https:///path", "URL must include a host"},
      {"https:reg", "URL must include a host"},
      {"https://:443", "URL must include a host"},
      // rule 5
      {"https://user@reg", "URL must not include credentials"},
      {"https://user:pw@reg", "URL must not include credentials"},
      {"https://@reg", "URL must not include credentials"},
      {"https://user@reg/api", "URL must not include credentials"},
      // rule 6
      {"https://reg/api", kOriginRule},
      {"https://reg//", kOriginRule},
      {"https://reg/%2F", kOriginRule},
      {"https://reg/api?x=1", kOriginRule},
      // rule 7
      {"https://reg?", "URL must not include a query"},
      {"https://reg/?", "URL must not include a query"},
      {"https://reg?a=1", "URL must not include a query"},
      {"https://reg?#", "URL must not include a query"},
      // rule 8
      {"https://reg#", "URL must not include a fragment"},
      {"https://reg/#x", "URL must not include a fragment"},
      {"https://reg#a b", "URL must not include a fragment"},
  };
  for (const auto& c : cases) {
    auto got = validateBaseUrl(c.url);
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << c.url << ": " << (got ? "" : got.error().message());
    } else {
      ASSERT_FALSE(got.has_value()) << c.url;
      EXPECT_EQ(got.error().message(), c.want) << c.url;
    }
  }
}

TEST(ParseUrl, SplitsThePartsAsGoDoes) {
  auto u = parseUrl("HTTPS://us%41r:p%40ss@[fe80::1%25en0]:8443/a%2Fb?q=1#fr%20ag");
  ASSERT_TRUE(u.has_value()) << u.error().message();
  EXPECT_EQ(u->scheme, "https");
  ASSERT_TRUE(u->user.has_value());
  EXPECT_EQ(u->user->username, "usAr");
  EXPECT_EQ(u->user->password, "p@ss");
  EXPECT_EQ(u->host, "[fe80::1%en0]:8443");
  EXPECT_EQ(urlHostname(*u), "fe80::1%en0");
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->rawPath, "/a%2Fb");
  EXPECT_EQ(u->rawQuery, "q=1");
  EXPECT_FALSE(u->forceQuery);
  EXPECT_EQ(u->fragment, "fr ag");

  // The raw path is kept only when it differs from the default escaping.
  auto plain = parseUrl("https://reg/a%20b");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->path, "/a b");
  EXPECT_EQ(plain->rawPath, "");
  auto unescaped = parseUrl("https://reg/a b");
  ASSERT_TRUE(unescaped.has_value());
  EXPECT_EQ(unescaped->rawPath, "/a b");

  auto lone = parseUrl("https://reg?");
  ASSERT_TRUE(lone.has_value());
  EXPECT_TRUE(lone->forceQuery);
  EXPECT_EQ(lone->rawQuery, "");

  auto twice = parseUrl("https://reg?a?");
  ASSERT_TRUE(twice.has_value());
  EXPECT_FALSE(twice->forceQuery);
  EXPECT_EQ(twice->rawQuery, "a?");

  auto opaque = parseUrl("mailto:someone@example.com");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(opaque->opaque, "someone@example.com");
  EXPECT_EQ(opaque->host, "");

  // Without a scheme (a scheme cannot start with a digit), a colon in the
  // first path segment is refused; later segments may hold one.
  EXPECT_FALSE(parseUrl("1a:b").has_value());
  auto relative = parseUrl("a/b:c");
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(relative->scheme, "");
  EXPECT_EQ(relative->path, "a/b:c");
}

TEST(IsIPv6Address, FollowsNetipForms) {
  for (const char* ok : {"::", "::1", "fe80::1", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7::", "::ffff:1.2.3.4",
                         "fe80::1%en0", "64:ff9b::192.0.2.33", "ABCD::ef"}) {
    EXPECT_TRUE(isIPv6Address(ok)) << ok;
  }
  for (const char* bad : {"", ":", ":::", "1::2::3", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8::", "12345::",
                          "1.2.3.4", "::1.2.3", "::01.2.3.4", "::256.1.1.1", "fe80::1%", "1:", "g::1",
                          "1:2:3:4:5:6:7"}) {
    EXPECT_FALSE(isIPv6Address(bad)) << bad;
  }
}

}  // namespace
}  // namespace vr::cfg

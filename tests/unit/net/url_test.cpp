// The URL reader (Go's url.Parse rules and messages), the origin of a URL and
// the percent-encoding of request paths and form values.
#include "net/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vr::net {
namespace {

TEST(ParseUrl, SplitsThePartsAsGoDoes) {
  auto u = parseUrl("HTTPS://us%41r:p%40ss@[fe80::1%25en0]:8443/a%2Fb?q=1#fr%20ag");
  ASSERT_TRUE(u.has_value()) << u.error().message();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_TRUE(u->hasUser);
  EXPECT_EQ(u->host, "[fe80::1%en0]:8443");
  EXPECT_EQ(urlHostname(*u), "fe80::1%en0");
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_TRUE(u->hasQuery);

  auto plain = parseUrl("https://reg/a%20b");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->path, "/a b");
  EXPECT_FALSE(plain->hasUser);
  EXPECT_FALSE(plain->hasQuery);

  // A lone "?" is a query; so is one holding another "?".
  for (const char* query : {"https://reg?", "https://reg?a?", "https://reg/?#x"}) {
    auto q = parseUrl(query);
    ASSERT_TRUE(q.has_value()) << query;
    EXPECT_TRUE(q->hasQuery) << query;
  }
  // A "?" after the "#" is the fragment's.
  auto fragment = parseUrl("https://reg#a?b");
  ASSERT_TRUE(fragment.has_value());
  EXPECT_FALSE(fragment->hasQuery);

  // A scheme followed by no "/" is opaque: not read, no host, no path.
  auto opaque = parseUrl("mailto:someone@example.com");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(opaque->scheme, "mailto");
  EXPECT_EQ(opaque->host, "");
  EXPECT_EQ(opaque->path, "");
  EXPECT_FALSE(opaque->hasUser);

  // Without a scheme (a scheme cannot start with a digit), a colon in the
  // first path segment is refused; later segments may hold one.
  EXPECT_FALSE(parseUrl("1a:b").has_value());
  auto relative = parseUrl("a/b:c");
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(relative->scheme, "");
  EXPECT_EQ(relative->path, "a/b:c");
}

// A bracketed host is read as netip reads an IPv6 address; the zone after
// "%" is written "%25" in a URL.
TEST(ParseUrl, BracketedHostsFollowNetipForms) {
  for (const char* ok : {"::", "::1", "fe80::1", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7::", "::ffff:1.2.3.4",
                         "fe80::1%25en0", "64:ff9b::192.0.2.33", "ABCD::ef"}) {
    EXPECT_TRUE(parseUrl(std::string("https://[") + ok + "]").has_value()) << ok;
  }
  for (const char* bad : {"", ":", ":::", "1::2::3", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8::", "12345::", "1.2.3.4",
                          "::1.2.3", "::01.2.3.4", "::256.1.1.1", "fe80::1%25", "1:", "g::1", "1:2:3:4:5:6:7"}) {
    auto u = parseUrl(std::string("https://[") + bad + "]");
    ASSERT_FALSE(u.has_value()) << bad;
    EXPECT_EQ(u.error().message(), "parse \"https://[" + std::string(bad) + "]\": invalid IP-literal");
  }
}

TEST(ParseUrl, ErrorsAreGoMessagesNamingTheText) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://host/%zz", "parse \"http://host/%zz\": invalid URL escape \"%zz\""},
      {"http://host:8x", "parse \"http://host:8x\": invalid port \":8x\" after host"},
      {"://host", "parse \"://host\": missing protocol scheme"},
      {"http://ho st", "parse \"http://ho st\": invalid character \" \" in host name"},
      {"http://host/\n", "parse \"http://host/\\n\": net/url: invalid control character in URL"},
      {"1a:b", "parse \"1a:b\": first path segment in URL cannot contain colon"},
      {"http://[::1", "parse \"http://[::1\": missing ']' in host"},
      {"http://a%1:b@host", "parse \"http://a%1:b@host\": invalid URL escape \"%1\""},
      {"http://a:%1@host", "parse \"http://a:%1@host\": invalid URL escape \"%1\""},
      {"http://a b@host", "parse \"http://a b@host\": invalid userinfo"},
  };
  for (const auto& [url, want] : cases) {
    auto u = parseUrl(url);
    ASSERT_FALSE(u) << url;
    EXPECT_EQ(u.error().message(), want);
  }
}

TEST(UrlOrigin, SchemeHostAndPortWithTheDefaultPortFilledIn) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://Registry.Example.com/gateway?x#y", "https://registry.example.com:443"},
      {"HTTPS://registry.example.com:443", "https://registry.example.com:443"},
      {"http://127.0.0.1", "http://127.0.0.1:80"},
      {"http://user:pw@127.0.0.1:8080/a", "http://127.0.0.1:8080"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"http://[::1]", "http://[::1]:80"},
      {"https://host:08443", "https://host:8443"},
      {"https://host:", "https://host:443"},
      // Nothing to compare: not absolute http(s) with a host, or no port there can be.
      {"/relative/path", ""},
      {"ftp://host/file", ""},
      {"mailto:someone@example.com", ""},
      {"https://", ""},
      {"https:///path", ""},
      {"https://host:65536", ""},
      {"https://ho st/", ""},
      {"https://host/%zz", ""},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(urlOrigin(url), want) << url;
  EXPECT_EQ(urlOrigin("https://a.example/x"), urlOrigin("https://A.EXAMPLE:443/y"));
  EXPECT_NE(urlOrigin("https://a.example"), urlOrigin("http://a.example"));
  EXPECT_NE(urlOrigin("https://a.example"), urlOrigin("https://a.example:8443"));
  EXPECT_NE(urlOrigin("https://a.example"), urlOrigin("https://b.example"));
}

TEST(Escape, PathSegmentQueryAndPathTables) {
  struct Case {
    std::string in, segment, query, path;
  };
  const Case cases[] = {
      {"abc-_.~XYZ09", "abc-_.~XYZ09", "abc-_.~XYZ09", "abc-_.~XYZ09"},
      {"a b", "a%20b", "a+b", "a%20b"},
      {"a/b", "a%2Fb", "a%2Fb", "a/b"},
      {"50%", "50%25", "50%25", "50%25"},
      {"%25", "%2525", "%2525", "%2525"},
      {"k=v&x+y:z@$", "k=v&x+y:z@$", "k%3Dv%26x%2By%3Az%40%24", "k=v&x+y:z@$"},
      {"a;b,c?d#e", "a%3Bb%2Cc%3Fd%23e", "a%3Bb%2Cc%3Fd%23e", "a;b,c%3Fd%23e"},
      {"\xc3\xa9\x01", "%C3%A9%01", "%C3%A9%01", "%C3%A9%01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapePathSegment(c.in), c.segment) << c.in;
    EXPECT_EQ(escapeQueryValue(c.in), c.query) << c.in;
    EXPECT_EQ(escapePath(c.in), c.path) << c.in;
  }
}

}  // namespace
}  // namespace vr::net

// The base URL value: read once with one trailing "/" dropped, and paths
// added to it as reading the longer text would give.
#include "net/base_url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vr::net {
namespace {

TEST(BaseUrl, ParseDropsOneTrailingSlashAndKeepsTheParts) {
  struct Case {
    std::string text, wantText, scheme, host, path;
  };
  const Case cases[] = {
      {"https://reg.example", "https://reg.example", "https", "reg.example", ""},
      {"https://reg.example/", "https://reg.example", "https", "reg.example", ""},
      {"https://reg.example//", "https://reg.example/", "https", "reg.example", "/"},
      {"HTTP://Reg:8443/a%20b/", "HTTP://Reg:8443/a%20b", "http", "Reg:8443", "/a b"},
      {"http://[::1]:9000", "http://[::1]:9000", "http", "[::1]:9000", ""},
  };
  for (const auto& c : cases) {
    auto u = BaseUrl::parse(c.text);
    ASSERT_TRUE(u) << c.text << ": " << u.error().message();
    EXPECT_EQ(u->text(), c.wantText) << c.text;
    EXPECT_EQ(u->parts().scheme, c.scheme) << c.text;
    EXPECT_EQ(u->parts().host, c.host) << c.text;
    EXPECT_EQ(u->parts().path, c.path) << c.text;
    EXPECT_FALSE(u->empty()) << c.text;
  }
}

TEST(BaseUrl, ParseFailsWithTheReadersMessageForTheTrimmedText) {
  auto u = BaseUrl::parse("http://host:8x/");
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().message(), "parse \"http://host:8x\": invalid port \":8x\" after host");
  EXPECT_FALSE(BaseUrl::parse("http://host/%zz"));
}

TEST(BaseUrl, DefaultIsEmpty) {
  BaseUrl u;
  EXPECT_TRUE(u.empty());
  EXPECT_EQ(u.text(), "");
  EXPECT_TRUE(u.parts() == Url{});
}

TEST(BaseUrl, WithPathMatchesReadingTheLongerText) {
  const std::string bases[] = {"https://reg.example", "https://reg.example/", "http://127.0.0.1:8080/api",
                               "https://reg/a%20b",   "https://reg/a%2Fb",    "https://u:p@reg:1"};
  for (const auto& base : bases) {
    auto u = BaseUrl::parse(base);
    ASSERT_TRUE(u) << base;
    for (std::string path : {"/gateway", "/auth/oauth2/token"}) {
      BaseUrl joined = u->withPath(path);
      auto direct = BaseUrl::parse(u->text() + path);
      ASSERT_TRUE(direct) << base << path;
      EXPECT_EQ(joined.text(), direct->text()) << base << path;
      EXPECT_TRUE(joined.parts() == direct->parts()) << base << path;
      EXPECT_TRUE(joined == *direct) << base << path;
    }
    EXPECT_EQ(u->withPath("/x").text(), u->text() + "/x") << "the base itself is unchanged";
  }
}

TEST(BaseUrl, FromParsedKeepsWhatItIsGiven) {
  auto parts = parseUrl("https://reg/");
  ASSERT_TRUE(parts);
  BaseUrl u = BaseUrl::fromParsed(*parts, "https://reg/");
  EXPECT_EQ(u.text(), "https://reg/");
  EXPECT_EQ(u.parts().path, "/");
  EXPECT_FALSE(u == *BaseUrl::parse("https://reg/"));
}

}  // namespace
}  // namespace vr::net

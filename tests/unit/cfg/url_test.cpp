#include <gtest/gtest.h>

#include "cfg/config.hpp"

namespace vr::cfg {
namespace {

// Message of rule 6, shared by the cases that have a path or a query after a path.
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
    // Both entry points get the same text, so their verdicts and messages can be compared.
    auto read = readBaseUrl(c.url);
    if (c.want.empty()) {
      // The ternary keeps error() from being read when got holds a value.
      EXPECT_TRUE(got.has_value()) << c.url << ": " << (got ? "" : got.error().message());
      // The value kept: the text without one trailing "/", with the parts
      // that text reads as.
      ASSERT_TRUE(read.has_value()) << c.url;
      EXPECT_EQ(read->text(), trimOneTrailingSlash(c.url)) << c.url;
      auto fresh = net::BaseUrl::parse(c.url);
      ASSERT_TRUE(fresh.has_value()) << c.url;
      // The parts of the kept value must match a parse of the untrimmed text, so dropping the
      // slash changes no part.
      EXPECT_TRUE(read->parts() == fresh->parts()) << c.url;
    } else {
      ASSERT_FALSE(got.has_value()) << c.url;
      EXPECT_EQ(got.error().message(), c.want) << c.url;
      // A refused URL must also yield no value from readBaseUrl, with the same message as
      // validateBaseUrl.
      ASSERT_FALSE(read.has_value()) << c.url;
      EXPECT_EQ(read.error().message(), c.want) << c.url;
    }
  }
}

}  // namespace
}  // namespace vr::cfg

// The URLs the program meets, as it reads them today: the base URLs a user
// configures (accepted or refused, and the text kept), the URLs it builds and
// follows (their parts and origin), and what the escapers make of skill ids,
// paths and form values. A change to the reader or the escapers that moves
// any row changes what the program accepts, sends or prints.
#include <gtest/gtest.h>

#include <string>

#include "cfg/config.hpp"
#include "net/base_url.hpp"
#include "net/url.hpp"

namespace vr::net {
namespace {

// "scheme | host | hostname | path | user | query" of a URL the reader takes,
// "error: <message>" of one it refuses.
std::string describe(std::string_view text) {
  // parseUrl returns either the parts or an error, so each row's parts column holds one of two
  // shapes: the joined fields, or the refusal prefixed "error: ". Even "" parses, and it gives
  // all-empty fields with both flags off.
  auto u = parseUrl(text);
  if (!u) return "error: " + u.error().message();
  return u->scheme + " | " + u->host + " | " + urlHostname(*u) + " | " + u->path + " | " + (u->hasUser ? "user" : "-") +
         " | " + (u->hasQuery ? "query" : "-");
}

// "ok <text kept>" for an accepted base URL, the refusal otherwise.
std::string baseVerdict(const std::string& text) {
  auto b = cfg::readBaseUrl(text);
  if (!b) return b.error().message();
  return "ok " + b->text();
}

// One row per URL, checked against three readers at once. Moving any column changes what the
// program accepts, sends or prints for that input.
struct UrlRow {
  // url is the input. parts is describe's output, origin is urlOrigin's output ("" when there is
  // no origin to compare), and base is baseVerdict's output.
  std::string url, parts, origin, base;
};

// clang-format off
const UrlRow kUrlRows[] = {
      {"https://registry.example.com", "https | registry.example.com | registry.example.com |  | - | -", "https://registry.example.com:443", "ok https://registry.example.com"},
      {"https://registry.example.com/", "https | registry.example.com | registry.example.com | / | - | -", "https://registry.example.com:443", "ok https://registry.example.com"},
      {"https://registry.example.com//", "https | registry.example.com | registry.example.com | // | - | -", "https://registry.example.com:443", "URL must be an origin without a path, such as https://registry.example.com"},
      {"HTTPS://Registry.Example.COM", "https | Registry.Example.COM | Registry.Example.COM |  | - | -", "https://registry.example.com:443", "ok HTTPS://Registry.Example.COM"},
      {"HtTpS://REG.example:8443/", "https | REG.example:8443 | REG.example | / | - | -", "https://reg.example:8443", "ok HtTpS://REG.example:8443"},
      {"http://localhost", "http | localhost | localhost |  | - | -", "http://localhost:80", "ok http://localhost"},
      {"http://localhost:8080/", "http | localhost:8080 | localhost | / | - | -", "http://localhost:8080", "ok http://localhost:8080"},
      {"HTTP://LOCALHOST", "http | LOCALHOST | LOCALHOST |  | - | -", "http://localhost:80", "scheme must be https, or http for localhost/127.0.0.1, got \"http\""},
      {"http://Localhost", "http | Localhost | Localhost |  | - | -", "http://localhost:80", "scheme must be https, or http for localhost/127.0.0.1, got \"http\""},
      {"http://127.0.0.1:3000", "http | 127.0.0.1:3000 | 127.0.0.1 |  | - | -", "http://127.0.0.1:3000", "ok http://127.0.0.1:3000"},
      {"http://127.0.0.2", "http | 127.0.0.2 | 127.0.0.2 |  | - | -", "http://127.0.0.2:80", "scheme must be https, or http for localhost/127.0.0.1, got \"http\""},
      {"http://127.1", "http | 127.1 | 127.1 |  | - | -", "http://127.1:80", "scheme must be https, or http for localhost/127.0.0.1, got \"http\""},
      {"http://0x7f.0.0.1", "http | 0x7f.0.0.1 | 0x7f.0.0.1 |  | - | -", "http://0x7f.0.0.1:80", "scheme must be https, or http for localhost/127.0.0.1, got \"http\""},
      {"http://localhost.", "http | localhost. | localhost. |  | - | -", "http://localhost.:80", "scheme must be https, or http for localhost/127.0.0.1, got \"http\""},
      {"http://[::1]:8080", "http | [::1]:8080 | ::1 |  | - | -", "http://[::1]:8080", "scheme must be https, or http for localhost/127.0.0.1, got \"http\""},
      {"https://[::1]", "https | [::1] | ::1 |  | - | -", "https://[::1]:443", "ok https://[::1]"},
      {"https://[::1]:", "https | [::1]: | ::1 |  | - | -", "https://[::1]:443", "ok https://[::1]:"},
      {"https://[fe80::1%25en0]:8443", "https | [fe80::1%en0]:8443 | fe80::1%en0 |  | - | -", "https://[fe80::1%en0]:8443", "ok https://[fe80::1%25en0]:8443"},
      {"https://[fe80::1%en0]", "error: parse \"https://[fe80::1%en0]\": invalid URL escape \"%en\"", "", "not a valid URL"},
      {"https://[fe80::1%25]", "error: parse \"https://[fe80::1%25]\": invalid IP-literal", "", "not a valid URL"},
      {"https://[fe80::1%25%41]", "https | [fe80::1%A] | fe80::1%A |  | - | -", "https://[fe80::1%a]:443", "ok https://[fe80::1%25%41]"},
      {"https://[fe80::1%25%C3%A9]", "error: parse \"https://[fe80::1%25%C3%A9]\": invalid URL escape \"%C3\"", "", "not a valid URL"},
      {"https://[::ffff:127.0.0.1]", "https | [::ffff:127.0.0.1] | ::ffff:127.0.0.1 |  | - | -", "https://[::ffff:127.0.0.1]:443", "ok https://[::ffff:127.0.0.1]"},
      {"https://[127.0.0.1]", "error: parse \"https://[127.0.0.1]\": invalid IP-literal", "", "not a valid URL"},
      {"https://[v1.fe]", "error: parse \"https://[v1.fe]\": invalid IP-literal", "", "not a valid URL"},
      {"https://[]", "error: parse \"https://[]\": invalid IP-literal", "", "not a valid URL"},
      {"https://[::1", "error: parse \"https://[::1\": missing ']' in host", "", "not a valid URL"},
      {"https://[::1]x", "error: parse \"https://[::1]x\": invalid port \"x\" after host", "", "not a valid URL"},
      {"https://[::1]]", "error: parse \"https://[::1]]\": invalid IP-literal", "", "not a valid URL"},
      {"https://[::%31]", "error: parse \"https://[::%31]\": invalid URL escape \"%31\"", "", "not a valid URL"},
      {"https://192.168.0.1:443", "https | 192.168.0.1:443 | 192.168.0.1 |  | - | -", "https://192.168.0.1:443", "ok https://192.168.0.1:443"},
      {"https://256.1.1.1", "https | 256.1.1.1 | 256.1.1.1 |  | - | -", "https://256.1.1.1:443", "ok https://256.1.1.1"},
      {"https://reg:", "https | reg: | reg |  | - | -", "https://reg:443", "ok https://reg:"},
      {"https://reg:0", "https | reg:0 | reg |  | - | -", "https://reg:0", "ok https://reg:0"},
      {"https://reg:65535", "https | reg:65535 | reg |  | - | -", "https://reg:65535", "ok https://reg:65535"},
      {"https://reg:65536", "https | reg:65536 | reg |  | - | -", "", "ok https://reg:65536"},
      {"https://reg:008443", "https | reg:008443 | reg |  | - | -", "https://reg:8443", "ok https://reg:008443"},
      {"https://reg:99999999999999999999", "https | reg:99999999999999999999 | reg |  | - | -", "", "ok https://reg:99999999999999999999"},
      {"https://reg:-1", "error: parse \"https://reg:-1\": invalid port \":-1\" after host", "", "not a valid URL"},
      {"https://reg:8x", "error: parse \"https://reg:8x\": invalid port \":8x\" after host", "", "not a valid URL"},
      {"https://reg:80:80", "https | reg:80:80 | reg:80 |  | - | -", "https://[reg:80]:80", "ok https://reg:80:80"},
      {"https://user@reg", "https | reg | reg |  | user | -", "https://reg:443", "URL must not include credentials"},
      {"https://user:pw@reg", "https | reg | reg |  | user | -", "https://reg:443", "URL must not include credentials"},
      {"https://:@reg", "https | reg | reg |  | user | -", "https://reg:443", "URL must not include credentials"},
      {"https://@reg", "https | reg | reg |  | user | -", "https://reg:443", "URL must not include credentials"},
      {"https://us%zzer@reg", "error: parse \"https://us%zzer@reg\": invalid URL escape \"%zz\"", "", "not a valid URL"},
      {"https://us%41er@reg", "https | reg | reg |  | user | -", "https://reg:443", "URL must not include credentials"},
      {"https://us er@reg", "error: parse \"https://us er@reg\": invalid userinfo", "", "not a valid URL"},
      {"https://a@b@reg", "https | reg | reg |  | user | -", "https://reg:443", "URL must not include credentials"},
      {"https://us/er@reg", "https | us | us | /er@reg | - | -", "https://us:443", "URL must be an origin without a path, such as https://registry.example.com"},
      {"https://reg/path", "https | reg | reg | /path | - | -", "https://reg:443", "URL must be an origin without a path, such as https://registry.example.com"},
      {"https://reg/%2F", "https | reg | reg | // | - | -", "https://reg:443", "URL must be an origin without a path, such as https://registry.example.com"},
      {"https://reg/%2f", "https | reg | reg | // | - | -", "https://reg:443", "URL must be an origin without a path, such as https://registry.example.com"},
      {"https://reg/%zz", "error: parse \"https://reg/%zz\": invalid URL escape \"%zz\"", "", "not a valid URL"},
      {"https://reg/%", "error: parse \"https://reg/%\": invalid URL escape \"%\"", "", "not a valid URL"},
      {"https://reg/a%20b", "https | reg | reg | /a b | - | -", "https://reg:443", "URL must be an origin without a path, such as https://registry.example.com"},
      {"https://reg?", "https | reg | reg |  | - | query", "https://reg:443", "URL must not include a query"},
      {"https://reg?q=1", "https | reg | reg |  | - | query", "https://reg:443", "URL must not include a query"},
      {"https://reg/?q", "https | reg | reg | / | - | query", "https://reg:443", "URL must not include a query"},
      {"https://reg?a?", "https | reg | reg |  | - | query", "https://reg:443", "URL must not include a query"},
      {"https://reg?%zz", "https | reg | reg |  | - | query", "https://reg:443", "URL must not include a query"},
      {"https://reg#", "https | reg | reg |  | - | -", "https://reg:443", "URL must not include a fragment"},
      {"https://reg#frag", "https | reg | reg |  | - | -", "https://reg:443", "URL must not include a fragment"},
      {"https://reg#%zz", "error: parse \"https://reg#%zz\": invalid URL escape \"%zz\"", "", "not a valid URL"},
      {"https://reg?#", "https | reg | reg |  | - | query", "https://reg:443", "URL must not include a query"},
      {"https://reg#?x", "https | reg | reg |  | - | -", "https://reg:443", "URL must not include a fragment"},
      {"https://r%65g", "error: parse \"https://r%65g\": invalid URL escape \"%65\"", "", "not a valid URL"},
      {"https://%6cocalhost", "error: parse \"https://%6cocalhost\": invalid URL escape \"%6c\"", "", "not a valid URL"},
      {"http://%6cocalhost", "error: parse \"http://%6cocalhost\": invalid URL escape \"%6c\"", "", "not a valid URL"},
      {"https://reg%2Eexample", "error: parse \"https://reg%2Eexample\": invalid URL escape \"%2E\"", "", "not a valid URL"},
      {"https://re%C3%A9g", "https | re\xc3\xa9g | re\xc3\xa9g |  | - | -", "https://re\xc3\xa9g:443", "ok https://re%C3%A9g"},
      {"https://b\xc3\xbc""cher.example", "https | b\xc3\xbc""cher.example | b\xc3\xbc""cher.example |  | - | -", "https://b\xc3\xbc""cher.example:443", "ok https://b\xc3\xbc""cher.example"},
      {"https://xn--bcher-kva.example", "https | xn--bcher-kva.example | xn--bcher-kva.example |  | - | -", "https://xn--bcher-kva.example:443", "ok https://xn--bcher-kva.example"},
      {"https://B\xc3\x9c""CHER.example", "https | B\xc3\x9c""CHER.example | B\xc3\x9c""CHER.example |  | - | -", "https://b\xc3\x9c""cher.example:443", "ok https://B\xc3\x9c""CHER.example"},
      {"https://reg.example.com.", "https | reg.example.com. | reg.example.com. |  | - | -", "https://reg.example.com.:443", "ok https://reg.example.com."},
      {"https://re_g-~!$&'()*+,;=", "https | re_g-~!$&'()*+,;= | re_g-~!$&'()*+,;= |  | - | -", "https://re_g-~!$&'()*+,;=:443", "ok https://re_g-~!$&'()*+,;="},
      {"https://re{g", "error: parse \"https://re{g\": invalid character \"{\" in host name", "", "not a valid URL"},
      {"https://re\"g", "https | re\"g | re\"g |  | - | -", "https://re\"g:443", "ok https://re\"g"},
      {"https://re<g>", "https | re<g> | re<g> |  | - | -", "https://re<g>:443", "ok https://re<g>"},
      {"https://reg\\x", "error: parse \"https://reg\\\\x\": invalid character \"\\\\\" in host name", "", "not a valid URL"},
      {"https://re g", "error: parse \"https://re g\": invalid character \" \" in host name", "", "not a valid URL"},
      {"https://reg/", "https | reg | reg | / | - | -", "https://reg:443", "ok https://reg"},
      {"https://reg\x7f", "error: parse \"https://reg\\x7f\": net/url: invalid control character in URL", "", "not a valid URL"},
      {"https://reg/\x0a", "error: parse \"https://reg/\\n\": net/url: invalid control character in URL", "", "not a valid URL"},
      {"https://re\x09g", "error: parse \"https://re\\tg\": net/url: invalid control character in URL", "", "not a valid URL"},
      {"https://reg#a\x01", "https | reg | reg |  | - | -", "https://reg:443", "URL must not include a fragment"},
      {"", " |  |  |  | - | -", "", "URL must not be empty"},
      {" https://reg", "error: parse \" https://reg\": first path segment in URL cannot contain colon", "", "not a valid URL"},
      {"https://reg ", "error: parse \"https://reg \": invalid character \" \" in host name", "", "not a valid URL"},
      {"reg", " |  |  | reg | - | -", "", "scheme must be https, or http for localhost/127.0.0.1, got \"\""},
      {"reg:8080", "reg |  |  |  | - | -", "", "scheme must be https, or http for localhost/127.0.0.1, got \"reg\""},
      {"localhost:8080", "localhost |  |  |  | - | -", "", "scheme must be https, or http for localhost/127.0.0.1, got \"localhost\""},
      {"//reg", " | reg | reg |  | - | -", "", "scheme must be https, or http for localhost/127.0.0.1, got \"\""},
      {"///reg", " |  |  | ///reg | - | -", "", "scheme must be https, or http for localhost/127.0.0.1, got \"\""},
      {"/", " |  |  | / | - | -", "", "scheme must be https, or http for localhost/127.0.0.1, got \"\""},
      {"*", " |  |  | * | - | -", "", "scheme must be https, or http for localhost/127.0.0.1, got \"\""},
      {":", "error: parse \":\": missing protocol scheme", "", "not a valid URL"},
      {"://reg", "error: parse \"://reg\": missing protocol scheme", "", "not a valid URL"},
      {"1http://reg", "error: parse \"1http://reg\": first path segment in URL cannot contain colon", "", "not a valid URL"},
      {"ht+tp.-x://reg", "ht+tp.-x | reg | reg |  | - | -", "", "scheme must be https, or http for localhost/127.0.0.1, got \"ht+tp.-x\""},
      {"https:", "https |  |  |  | - | -", "", "URL must include a host"},
      {"https:/", "https |  |  | / | - | -", "", "URL must include a host"},
      {"https://", "https |  |  |  | - | -", "", "URL must include a host"},
      {"https:///", "https |  |  | / | - | -", "", "URL must include a host"},
      {"https:reg", "https |  |  |  | - | -", "", "URL must include a host"},
      {"https:/reg", "https |  |  | /reg | - | -", "", "URL must include a host"},
      {"https:%zz", "https |  |  |  | - | -", "", "URL must include a host"},
      {"mailto:a@b", "mailto |  |  |  | - | -", "", "scheme must be https, or http for localhost/127.0.0.1, got \"mailto\""},
      {"ftp://reg", "ftp | reg | reg |  | - | -", "", "scheme must be https, or http for localhost/127.0.0.1, got \"ftp\""},
      {"file:///etc/passwd", "file |  |  | /etc/passwd | - | -", "", "scheme must be https, or http for localhost/127.0.0.1, got \"file\""},
      {"javascript:alert(1)", "javascript |  |  |  | - | -", "", "scheme must be https, or http for localhost/127.0.0.1, got \"javascript\""},
      {"a/b:c", " |  |  | a/b:c | - | -", "", "scheme must be https, or http for localhost/127.0.0.1, got \"\""},
      {"1a:b", "error: parse \"1a:b\": first path segment in URL cannot contain colon", "", "not a valid URL"},
      {"https://reg/gateway", "https | reg | reg | /gateway | - | -", "https://reg:443", "URL must be an origin without a path, such as https://registry.example.com"},
      {"https://reg:8443/gateway/api/v1/skills?enabled=true", "https | reg:8443 | reg | /gateway/api/v1/skills | - | query", "https://reg:8443", "URL must be an origin without a path, such as https://registry.example.com"},
      {"https://reg/gateway/api/v1/skills/a%2Fb/content", "https | reg | reg | /gateway/api/v1/skills/a/b/content | - | -", "https://reg:443", "URL must be an origin without a path, such as https://registry.example.com"},
      {"https://reg/gateway/api/v1/skills/%C3%A9/content", "https | reg | reg | /gateway/api/v1/skills/\xc3\xa9/content | - | -", "https://reg:443", "URL must be an origin without a path, such as https://registry.example.com"},
      {"https://reg/auth/oauth2/token", "https | reg | reg | /auth/oauth2/token | - | -", "https://reg:443", "URL must be an origin without a path, such as https://registry.example.com"},
      {"http://127.0.0.1:8080/gateway/api/v1/skills/x/content", "http | 127.0.0.1:8080 | 127.0.0.1 | /gateway/api/v1/skills/x/content | - | -", "http://127.0.0.1:8080", "URL must be an origin without a path, such as https://registry.example.com"},
      {"https://api.github.com/repos/o/r/releases/latest", "https | api.github.com | api.github.com | /repos/o/r/releases/latest | - | -", "https://api.github.com:443", "URL must be an origin without a path, such as https://registry.example.com"},
      {"HTTPS://API.GITHUB.COM:443/x", "https | API.GITHUB.COM:443 | API.GITHUB.COM | /x | - | -", "https://api.github.com:443", "URL must be an origin without a path, such as https://registry.example.com"},
      {"https://api.github.com:0443", "https | api.github.com:0443 | api.github.com |  | - | -", "https://api.github.com:443", "ok https://api.github.com:0443"},
      {"https://objects.githubusercontent.com/x?sig=a%2Bb&x=y#z", "https | objects.githubusercontent.com | objects.githubusercontent.com | /x | - | query", "https://objects.githubusercontent.com:443", "URL must be an origin without a path, such as https://registry.example.com"},
      {"/relative", " |  |  | /relative | - | -", "", "scheme must be https, or http for localhost/127.0.0.1, got \"\""},
      {"//other.example/x", " | other.example | other.example | /x | - | -", "", "scheme must be https, or http for localhost/127.0.0.1, got \"\""},
      {"https://other.example:8443/x", "https | other.example:8443 | other.example | /x | - | -", "https://other.example:8443", "URL must be an origin without a path, such as https://registry.example.com"},
};
// clang-format on

TEST(UrlTable, PartsOriginAndBaseUrlVerdictOfEveryKind) {
  // Every row is run through all three readers, so a single input pins the parser, the origin and
  // the base-URL check together.
  for (const auto& row : kUrlRows) {
    // Streaming row.url names the failing row, since many rows share the same expected text.
    EXPECT_EQ(describe(row.url), row.parts) << row.url;
    EXPECT_EQ(urlOrigin(row.url), row.origin) << row.url;
    EXPECT_EQ(baseVerdict(row.url), row.base) << row.url;
  }
}

// Each accepted base URL is joined with "/gateway", and the joined result must agree with a fresh
// parse of the joined text. This test depends on the first, since it reuses the rows the table
// accepts.
TEST(UrlTable, AcceptedBaseUrlsJoinTheGatewayAsTheLongerTextReads) {
  // Counting the accepted rows keeps the loop from passing vacuously if readBaseUrl began refusing
  // every row.
  int accepted = 0;
  for (const auto& row : kUrlRows) {
    // The refused rows are already covered by the first test, so only accepted ones are exercised
    // here.
    auto base = cfg::readBaseUrl(row.url);
    if (!base) continue;
    ++accepted;
    EXPECT_EQ(base->parts().path, "") << row.url;
    // withPath works on the kept text, not on a normalised form. The joined URL therefore keeps
    // the user's case, their empty port and any "%25" zone escape.
    BaseUrl gateway = base->withPath("/gateway");
    EXPECT_EQ(gateway.text(), base->text() + "/gateway") << row.url;
    EXPECT_EQ(gateway.parts().path, "/gateway") << row.url;
    // Adding the path must leave the host exactly as parsed, port included, for example
    // "[fe80::1%en0]:8443" with the zone already decoded.
    EXPECT_EQ(gateway.parts().host, base->parts().host) << row.url;
    // Reparsing the joined text must succeed for every accepted row. ASSERT_TRUE stops the whole
    // test at the first failure, not just the current row.
    auto direct = BaseUrl::parse(gateway.text());
    ASSERT_TRUE(direct) << row.url;
    // The parts built by withPath must equal the parts read straight from the same text, so the
    // two routes cannot drift apart.
    EXPECT_TRUE(direct->parts() == gateway.parts()) << row.url;
    EXPECT_EQ(urlOrigin(gateway.text()), urlOrigin(row.url)) << row.url;
  }
  // The table holds more than twenty accepted rows, so this bound fails only if many of them stop
  // being accepted.
  EXPECT_GT(accepted, 20);
}

// One row per input string, holding the output of each of the three escapers.
struct EscapeRow {
  // segment is escapePathSegment's output, path is escapePath's output, and query is
  // escapeQueryValue's output.
  std::string in, segment, path, query;
};

// clang-format off
const EscapeRow kEscapeRows[] = {
      {"my-skill", "my-skill", "my-skill", "my-skill"},
      {"Org.Skill_v2~", "Org.Skill_v2~", "Org.Skill_v2~", "Org.Skill_v2~"},
      {"org/skill", "org%2Fskill", "org/skill", "org%2Fskill"},
      {"a b", "a%20b", "a%20b", "a+b"},
      {"..", "..", "..", ".."},
      {".", ".", ".", "."},
      {"", "", "", ""},
      {"%", "%25", "%25", "%25"},
      {"%2F", "%252F", "%252F", "%252F"},
      {"a?b#c&d=e", "a%3Fb%23c&d=e", "a%3Fb%23c&d=e", "a%3Fb%23c%26d%3De"},
      {"caf\xc3\xa9", "caf%C3%A9", "caf%C3%A9", "caf%C3%A9"},
      {"x+y:z@$", "x+y:z@$", "x+y:z@$", "x%2By%3Az%40%24"},
      {"semi;comma,", "semi%3Bcomma%2C", "semi;comma,", "semi%3Bcomma%2C"},
      {"\x01\x7f\xff", "%01%7F%FF", "%01%7F%FF", "%01%7F%FF"},
      {"\"<>\\^`{|}'!*()[]", "%22%3C%3E%5C%5E%60%7B%7C%7D%27%21%2A%28%29%5B%5D", "%22%3C%3E%5C%5E%60%7B%7C%7D%27%21%2A%28%29%5B%5D", "%22%3C%3E%5C%5E%60%7B%7C%7D%27%21%2A%28%29%5B%5D"},
      {"urn:ietf:params:oauth:grant-type:device_code", "urn:ietf:params:oauth:grant-type:device_code", "urn:ietf:params:oauth:grant-type:device_code", "urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"},
      {"read write", "read%20write", "read%20write", "read+write"},
      {"/gateway", "%2Fgateway", "/gateway", "%2Fgateway"},
      {"/api/v1/skills", "%2Fapi%2Fv1%2Fskills", "/api/v1/skills", "%2Fapi%2Fv1%2Fskills"},
      {"/a b/c%d", "%2Fa%20b%2Fc%25d", "/a%20b/c%25d", "%2Fa+b%2Fc%25d"},
};
// clang-format on

TEST(UrlTable, EscapersOfSkillIdsPathsAndFormValues) {
  // The rows contrast the three escapers. Only the segment and query forms escape "/". Only the
  // query form writes a space as "+" and escapes "&=:@$+". Only the path form keeps ";" and ",".
  for (const auto& row : kEscapeRows) {
    // A skill id goes through escapePathSegment, so "org/skill" becomes "org%2Fskill" and stays a
    // single segment. "." and ".." pass through unchanged, as does "".
    EXPECT_EQ(escapePathSegment(row.in), row.segment) << row.in;
    // escapePath keeps "/" but still escapes "?" and "#", so "a?b#c" cannot start a query or a
    // fragment. "%" always becomes "%25", so "%2F" becomes "%252F" rather than being left as an
    // escape.
    EXPECT_EQ(escapePath(row.in), row.path) << row.in;
    // Form values escape every byte outside the unreserved set, each as uppercase hex:
    // "caf\xc3\xa9" becomes "caf%C3%A9" and "urn:ietf" becomes "urn%3Aietf". A space becomes "+",
    // so "read write" becomes "read+write".
    EXPECT_EQ(escapeQueryValue(row.in), row.query) << row.in;
  }
}

}  // namespace
}  // namespace vr::net

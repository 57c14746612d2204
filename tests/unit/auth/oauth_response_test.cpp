/*
 * Tests readFormResponse, which turns an HTTP reply into a map of string fields; shortestDecimal,
 * whose output matches how JSON numbers appear in that map; and accessToken, which turns such a
 * map into tokens or an error message. Each reply comes from the local response helper. A JSON
 * body is read only for an application/json type and a form body only for the form type. Any other
 * type yields an empty map.
 */
#include "auth/oauth_response.hpp"

#include <gtest/gtest.h>

namespace vr::auth {
namespace {

// Builds a reply with only status, content type and body set, so bodyError and any other fields
// keep their defaults.
net::Response response(int status, const std::string& type, const std::string& body) {
  net::Response r;
  r.status = status;
  r.contentType = type;
  r.body = body;
  return r;
}

// Only strings and numbers are kept: booleans, null, arrays and objects are dropped. 1e21 is
// written out with all twenty-one digits and 1e-7 with six zeros after the point, never with an
// exponent.
TEST(ReadFormResponse, JsonStringsAsTheyAreNumbersAsShortestDecimalsOthersIgnored) {
  auto r = readFormResponse(response(
      200, "application/json; charset=utf-8",
      R"({"access_token":"a b","interval":5,"ratio":1.5,"big":1e21,"small":1e-7,"neg":-3,"ok":true,"none":null,"list":[1],"obj":{}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->values, (std::map<std::string, std::string>{{"access_token", "a b"},
                                                           {"interval", "5"},
                                                           {"ratio", "1.5"},
                                                           {"big", "1000000000000000000000"},
                                                           {"small", "0.0000001"},
                                                           {"neg", "-3"}}));
}

TEST(ReadFormResponse, JsonThatIsNotAnObjectFailsTheRequest) {
  // Empty text, non-object JSON, a truncated object, HTML and an object followed by a second value
  // all fail, even with status 200.
  for (const char* body : {"", "[1,2]", "\"text\"", "null", "{\"a\":", "<html>oops</html>", "{} {}"}) {
    EXPECT_FALSE(readFormResponse(response(200, "application/json", body))) << body;
  }
}

TEST(ReadFormResponse, DecodeErrorsNeverQuoteTheBody) {
  // The body ends inside the refresh token string, so an error that echoed the input would contain
  // the prefix SECR; the find check shows that it does not.
  auto r = readFormResponse(response(200, "application/json", R"({"access_token":"SECRET-AT","refresh_token":"SECR)"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().find("SECR"), std::string::npos) << r.error().message();
  EXPECT_TRUE(r.error().message().starts_with("failed to decode JSON response: parse error")) << r.error().message();
}

TEST(ReadFormResponse, JsonNestedPastTheReadersLimitFailsTheRequest) {
  // head is 25 characters and the object is level one, so the 512th bracket opens level 513 and
  // sits at column 25 + 512 = 537.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string head = R"({"access_token":"at","x":)";
  auto r = readFormResponse(response(200, "application/json", head + deep + "}"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to decode JSON response: parse error at line 1, column " +
                                     std::to_string(head.size() + 512) + ": nesting deeper than 512 levels");
}

TEST(ReadFormResponse, FormBodiesAreDecodedFirstValueWinning) {
  // The media type matches regardless of case. The duplicate error key keeps slow_down, plus
  // becomes a space, %21 becomes an exclamation mark, and the bare flag gets an empty value.
  auto r = readFormResponse(
      response(400, "Application/X-WWW-Form-Urlencoded", "error=slow_down&error_description=too+fast%21&error=x&flag"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get("error"), "slow_down");
  EXPECT_EQ(r->get("error_description"), "too fast!");
  EXPECT_EQ(r->get("flag"), "");
  EXPECT_EQ(r->status, 400);
  // A bad percent escape fails the whole reply rather than dropping one field.
  EXPECT_FALSE(readFormResponse(response(200, "application/x-www-form-urlencoded", "a=%zz")));
}

TEST(ReadFormResponse, OtherBodiesGiveNoFields) {
  // application/jsonx shows that the type must match exactly, not by prefix; a body that looks
  // like JSON is then not read at all.
  for (const char* type : {"text/html", "", "text/plain", "application/jsonx"}) {
    auto r = readFormResponse(response(502, type, R"({"access_token":"not-read"})"));
    ASSERT_TRUE(r) << type;
    EXPECT_TRUE(r->values.empty()) << type;
  }
}

TEST(ReadFormResponse, BodyCutShortFailsTheRequest) {
  net::Response r = response(200, "application/json", R"({"access_token":"a"})");
  // A body that failed mid-read fails the request, even though the partial text would parse.
  r.bodyError = core::Error("timeout");
  EXPECT_FALSE(readFormResponse(r));
}

TEST(AccessToken, SuccessNeedsANonEmptyAccessToken) {
  // With status 200, all four fields are copied straight into the token.
  FormResponse ok{200, {{"access_token", "a"}, {"refresh_token", "r"}, {"token_type", "bearer"}, {"scope", "s"}}};
  auto t = accessToken(ok);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->accessToken, "a");
  EXPECT_EQ(t->refreshToken, "r");
  EXPECT_EQ(t->tokenType, "bearer");
  EXPECT_EQ(t->scope, "s");

  struct Case {
    FormResponse resp;
    const char* text;
  };
  for (const Case& c : {
           // An empty access_token counts as missing. The message is the description with the code
           // in brackets, the code alone when there is no description, empty brackets when only a
           // description exists, and HTTP plus the status when neither is present, even for 200.
           Case{{400, {{"access_token", ""}, {"error", "invalid_grant"}, {"error_description", "expired"}}},
                "expired (invalid_grant)"},
           Case{{400, {{"error", "access_denied"}}}, "access_denied"},
           Case{{400, {{"error_description", "only a description"}}}, "only a description ()"},
           Case{{503, {}}, "HTTP 503"},
           Case{{200, {}}, "HTTP 200"},
       }) {
    auto err = accessToken(c.resp);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().message(), c.text);
  }
}

}  // namespace
}  // namespace vr::auth

namespace vr::auth {
namespace {

TEST(ShortestDecimal, ShortestDigitsWithoutAnExponent) {
  struct Case {
    double v;
    const char* text;
  };
  // 9007199254740993 has no exact double and reads as 2^53, so the digits printed are
  // 9007199254740992. Negative zero keeps its sign.
  for (const Case& c : {Case{0, "0"}, Case{-0.0, "-0"}, Case{5, "5"}, Case{1.5, "1.5"}, Case{-3.25, "-3.25"},
                        Case{0.1, "0.1"}, Case{1e-7, "0.0000001"}, Case{123456.789, "123456.789"},
                        Case{1e21, "1000000000000000000000"}, Case{1e30, "1000000000000000000000000000000"},
                        Case{9007199254740993.0, "9007199254740992"}, Case{2.5e-3, "0.0025"}}) {
    EXPECT_EQ(shortestDecimal(c.v), c.text) << c.v;
  }
}

}  // namespace
}  // namespace vr::auth

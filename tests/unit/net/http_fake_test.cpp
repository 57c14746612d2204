// The in-memory HTTP client of the tests holds the tests to their table: an
// answer nobody asked for, or a request nobody expected, fails the test.
#include "support/http_fake.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace vr::test {
namespace {

net::Request get(const std::string& url) {
  net::Request req;
  req.url = url;
  return req;
}

TEST(FakeHttp, AnswersInOrderOnceEachAndRecordsTheRequests) {
  FakeHttp http;
  http.on(matchGet("http://a.test/x"), jsonAnswer(200, "first"));
  http.on(matchGet("http://a.test/x"), answer(404, "second", "text/plain"));
  http.on(matchPost("http://a.test/form"), transportError("Post \"http://a.test/form\": refused"), 2);
  auto one = http.send(get("http://a.test/x"));
  auto two = http.send(get("http://a.test/x"));
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->status, 200);
  EXPECT_EQ(one->body, "first");
  EXPECT_EQ(one->contentType, "application/json");
  EXPECT_EQ(two->status, 404);
  EXPECT_EQ(two->contentType, "text/plain");
  for (int i = 0; i < 2; ++i) {
    auto posted = http.postForm("http://a.test/form", {{"b", "x y"}, {"a", "1&2"}});
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().message(), "Post \"http://a.test/form\": refused");
  }
  auto reqs = http.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(formFields(reqs[2].body), (std::map<std::string, std::string>{{"a", "1&2"}, {"b", "x y"}}));
  EXPECT_EQ(header(reqs[2], "content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(http.count("http://a.test/x"), 2u);
  EXPECT_TRUE(http.unused().empty());
}

TEST(FakeHttp, AStubNeverUsedFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        FakeHttp http;
        http.on(matchGet("http://a.test/x"), jsonAnswer(200, "{}"), 2);
        (void)http.send(get("http://a.test/x"));
      },
      "stub never used: GET http://a.test/x");
}

TEST(FakeHttp, ARequestNoStubAnswersFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        FakeHttp http;
        http.allow(matchMethod("POST"), jsonAnswer(200, "{}"));
        auto r = http.send(get("http://a.test/y"));
        EXPECT_EQ(r ? std::string("a response") : r.error().message(), "no stub for GET http://a.test/y");
      },
      "request no stub answered: GET http://a.test/y");
}

}  // namespace
}  // namespace vr::test

/*
 * Tests DeviceFlow, the OAuth device authorization grant, by running it against in-memory OAuth
 * endpoints, a fake clock and string streams, and checking what it prints, which URL it opens, how
 * long it sleeps and which requests it sends. The Grant fixture wires every dependency; each test
 * scripts the device-code and token answers and then calls run() once. Some tests also call the
 * free helpers pollWait, parseDecimalInt and formatDriftPercent directly. The last two tests swap
 * in a real local HTTP server and client, because a hang or a closed port only shows on a real
 * connection.
 */
#include "auth/device_flow.hpp"

#include <gtest/gtest.h>

#include "oauth_fakes.hpp"

namespace vr::auth {
namespace {

using namespace std::chrono;
using test::Answer;
using test::json;

// A grant wired to the OAuth endpoints in memory, a fake clock and in-memory
// streams.
struct Grant {
  test::OAuthFake server;
  test::FakeClock fake;
  // A single newline answers the "press [Enter]" prompt, so run() goes on without blocking on
  // input.
  core::StringInput in{"\n"};
  core::StringOutput out;
  std::vector<std::string> opened;
  DeviceFlow flow;

  Grant() {
    flow.deviceCodeUrl = server.url() + test::kDevicePath;
    flow.tokenUrl = server.url() + test::kTokenPath;
    flow.clientId = "velmor-registry-cli";
    flow.scopes = {"skills-read"};
    flow.http = &server.http;
    // Records each URL instead of launching a browser, so tests can check exactly what would be
    // opened.
    flow.openBrowser = [this](const std::string& url) { opened.push_back(url); };
    flow.in = &in;
    flow.out = &out;
    // Every wait goes through the fake clock: sleeps return at once, are logged in fake.sleeps and
    // advance both time sources.
    flow.clock = fake.clock();
  }
  // interval and expires are pasted into the JSON unquoted, so callers can pass numbers, quoted
  // strings, null, arrays or objects as raw JSON text.
  void codeAnswer(const std::string& interval, const std::string& expires = "900") {
    server.deviceCode = [=](const test::RecordedRequest&) {
      return json(200,
                  R"({"device_code":"DEV","user_code":"ABCD-EFGH","verification_uri":"https://reg.example/device",)"
                  R"("verification_uri_complete":"https://reg.example/device?c=1","interval":)" +
                      interval + R"(,"expires_in":)" + expires + "}");
    };
  }
  // Token answers in order; the last one repeats.
  void tokenAnswers(std::vector<Answer> answers) {
    // The answers and the cursor live in shared_ptrs, so the copied lambda keeps its position
    // across calls; min() keeps returning the last answer once the list runs out.
    auto shared = std::make_shared<std::vector<Answer>>(std::move(answers));
    auto next = std::make_shared<size_t>(0);
    server.token = [shared, next](const test::RecordedRequest&) {
      size_t i = std::min(*next, shared->size() - 1);
      ++*next;
      return (*shared)[i];
    };
  }
};

const Answer kPending = json(400, R"({"error":"authorization_pending"})");
const Answer kToken =
    json(200, R"({"access_token":"AT","refresh_token":"RT","token_type":"bearer","scope":"skills-read"})");

TEST(DeviceFlow, UserCodeWithControlCharactersIsShownEscaped) {
  Grant g;
  g.server.deviceCode = [](const test::RecordedRequest&) {
    return json(200, R"({"device_code":"DEV","user_code":"AB\u001b]0;owned\u0007CD",)"
                     R"("verification_uri":"https://reg.example/device","interval":0,"expires_in":60})");
  };
  // interval 0 means no real wait, and a single token answer ends the grant on the first poll.
  g.tokenAnswers({kToken});
  ASSERT_TRUE(g.flow.run());
  // ESC appears as \x1b and BEL as \a, so the control characters in the user code reach the output
  // only as visible text.
  EXPECT_EQ(g.out.str(),
            "First, copy your one-time code: AB\\x1b]0;owned\\aCD\nThen press [Enter] to continue in "
            "the web browser... ");
}

TEST(DeviceFlow, RunsTheWholeGrant) {
  Grant g;
  g.codeAnswer("5");
  g.tokenAnswers({kPending, kPending, kToken});

  auto token = g.flow.run();
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token->accessToken, "AT");
  EXPECT_EQ(token->refreshToken, "RT");
  EXPECT_EQ(token->scope, "skills-read");

  EXPECT_EQ(g.out.str(),
            "First, copy your one-time code: ABCD-EFGH\nThen press [Enter] to continue in the web browser... ");
  // The plain verification_uri is opened, not verification_uri_complete.
  EXPECT_EQ(g.opened, std::vector<std::string>{"https://reg.example/device"});
  // The interval 5 s times 1.2 gives 6 s, and every one of the three token polls is preceded by a
  // wait.
  EXPECT_EQ(g.fake.sleeps, std::vector<nanoseconds>(3, seconds(6)));

  auto reqs = g.server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].path, test::kDevicePath);
  EXPECT_EQ(reqs[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].body, "client_id=velmor-registry-cli&scope=skills-read");
  for (size_t i = 1; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].path, test::kTokenPath);
    EXPECT_EQ(reqs[i].body,
              "client_id=velmor-registry-cli&device_code=DEV&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%"
              "3Adevice_code");
    // Token polls send no Authorization header; the client is identified only by client_id in the
    // form body.
    EXPECT_EQ(reqs[i].authorization, "");
  }
}

TEST(DeviceFlow, NumbersWhereTextIsExpectedAreTakenAsText) {
  Grant g;
  g.server.deviceCode = [](const test::RecordedRequest&) {
    // Number fields become their decimal text (device_code 42 is sent as "42"), quoted integers
    // are read as numbers, and unknown nested fields are ignored.
    return json(200, R"({"device_code":42,"user_code":1234,"verification_uri":"https://reg.example/d","interval":"0",)"
                     R"("expires_in":"60","extra":{"nested":[1,2]}})");
  };
  g.tokenAnswers({kToken});
  ASSERT_TRUE(g.flow.run());
  EXPECT_EQ(g.out.str(), "First, copy your one-time code: 1234\nThen press [Enter] to continue in the web browser... ");
  EXPECT_EQ(g.server.requests()[1].form.at("device_code"), "42");
}

TEST(DeviceFlow, SeveralScopesAreJoinedWithSpaces) {
  Grant g;
  g.flow.scopes = {"skills-read", "other"};
  g.codeAnswer("0");
  g.tokenAnswers({kToken});
  ASSERT_TRUE(g.flow.run());
  EXPECT_EQ(g.server.requests()[0].form.at("scope"), "skills-read other");
}

TEST(DeviceFlow, EndOfInputAtThePromptStillGoesOn) {
  Grant g;
  // With no input at all, the prompt still returns and the browser is still opened.
  g.in.str("");
  g.codeAnswer("0");
  g.tokenAnswers({kToken});
  ASSERT_TRUE(g.flow.run());
  EXPECT_EQ(g.opened.size(), 1u);
}

TEST(DeviceFlow, VerificationUrlIsTheFallback) {
  Grant g;
  g.server.deviceCode = [](const test::RecordedRequest&) {
    // A form-encoded answer is accepted, and verification_url is used when verification_uri is
    // missing.
    return Answer{200, "application/x-www-form-urlencoded",
                  "device_code=D&user_code=U&verification_url=https%3A%2F%2Fx.example%2Fd&interval=0&expires_in=60"};
  };
  g.tokenAnswers({kToken});
  ASSERT_TRUE(g.flow.run());
  EXPECT_EQ(g.opened, std::vector<std::string>{"https://x.example/d"});
}

TEST(DeviceFlow, WaitIsTheIntervalTimesOnePointTwoRoundedUpToTheNanosecond) {
  EXPECT_EQ(pollWait(seconds(5), 1.2), seconds(6));
  EXPECT_EQ(pollWait(seconds(1), 1.2), milliseconds(1200));
  // Rounding is upward: 1 ns × 1.2 = 1.2 becomes 2 ns, and 7 ns × 1.4 = 9.8 becomes 10 ns; zero
  // and negative intervals give no wait.
  EXPECT_EQ(pollWait(nanoseconds(1), 1.2), nanoseconds(2));
  EXPECT_EQ(pollWait(nanoseconds(7), 1.4), nanoseconds(10));
  EXPECT_EQ(pollWait(seconds(0), 1.2), seconds(0));
  EXPECT_EQ(pollWait(seconds(-3), 1.2), seconds(0));
}

TEST(DeviceFlow, RefusesRegistriesWithoutTheGrant) {
  struct Case {
    Answer answer;
  };
  // 401, 403, 404, 422, a 200 without user_code or a verification URI, device_flow_disabled and
  // unauthorized_client all map to one message, and nothing is printed.
  for (const Answer& a :
       {json(401, "{}"), json(403, "{}"), Answer{404, "text/html", "<html>no</html>"}, json(422, R"({"error":"x"})"),
        json(200, R"({"device_code":"D","interval":5,"expires_in":9})"),
        json(400, R"({"error":"device_flow_disabled"})"),
        Answer{400, "application/x-www-form-urlencoded", "error=unauthorized_client"}}) {
    Grant g;
    g.server.deviceCode = [a](const test::RecordedRequest&) { return a; };
    auto r = g.flow.run();
    ASSERT_FALSE(r) << a.status << " " << a.body;
    EXPECT_EQ(r.error().message(), "device flow not supported");
    EXPECT_EQ(g.out.str(), "");
  }
}

TEST(DeviceFlow, OtherRefusalsShowTheOAuthErrorText) {
  struct Case {
    Answer answer;
    const char* text;
  };
  // The message is error_description followed by the error code in parentheses, or just the error
  // code, or "HTTP <status>" when the body is not JSON.
  for (const Case& c : {Case{json(400, R"({"error":"invalid_scope","error_description":"no such scope"})"),
                             "no such scope (invalid_scope)"},
                        Case{json(400, R"({"error":"invalid_client"})"), "invalid_client"},
                        Case{Answer{500, "text/html", "<html><body>Internal error</body></html>"}, "HTTP 500"},
                        Case{Answer{302, "text/plain", ""}, "HTTP 302"}}) {
    Grant g;
    g.server.deviceCode = [a = c.answer](const test::RecordedRequest&) { return a; };
    auto r = g.flow.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.text);
  }
}

TEST(DeviceFlow, IntervalAndExpiryMustBeDecimalIntegers) {
  struct Case {
    std::string interval, expires;
    const char* text;
  };
  for (
      const Case& c : {
          // Text matching Go's strconv.Atoi is reported; null, true and arrays show as an empty
          // value, and 1e30 is written out in full digits before it is rejected as out of range.
          Case{R"("five")", "900",
               R"(could not parse interval="five" as integer: strconv.Atoi: parsing "five": invalid syntax)"},
          Case{"1.5", "900",
               R"(could not parse interval="1.5" as integer: strconv.Atoi: parsing "1.5": invalid syntax)"},
          Case{"null", "900", R"(could not parse interval="" as integer: strconv.Atoi: parsing "": invalid syntax)"},
          Case{"true", "900", R"(could not parse interval="" as integer: strconv.Atoi: parsing "": invalid syntax)"},
          Case{"[5]", "900", R"(could not parse interval="" as integer: strconv.Atoi: parsing "": invalid syntax)"},
          Case{R"("5")", "{}", R"(could not parse expires_in="" as integer: strconv.Atoi: parsing "": invalid syntax)"},
          Case{"5", R"("soon")",
               R"(could not parse expires_in="soon" as integer: strconv.Atoi: parsing "soon": invalid syntax)"},
          Case{
              "5", "1e30",
              R"(could not parse expires_in="1000000000000000000000000000000" as integer: strconv.Atoi: parsing "1000000000000000000000000000000": value out of range)"},
      }) {
    Grant g;
    g.codeAnswer(c.interval, c.expires);
    auto r = g.flow.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.text);
  }
}

// Accepts an optional sign and the full int64 range only; a lone sign, surrounding spaces, hex and
// digit separators all fail.
TEST(DeviceFlow, ParseDecimalIntFollowsAtoi) {
  EXPECT_EQ(parseDecimalInt("+7").value(), 7);
  EXPECT_EQ(parseDecimalInt("-7").value(), -7);
  EXPECT_EQ(parseDecimalInt("9223372036854775807").value(), INT64_MAX);
  EXPECT_EQ(parseDecimalInt("-9223372036854775808").value(), INT64_MIN);
  EXPECT_FALSE(parseDecimalInt("9223372036854775808"));
  for (const char* bad : {"", "+", " 5", "5 ", "0x10", "1_000"}) EXPECT_FALSE(parseDecimalInt(bad)) << bad;
}

TEST(DeviceFlow, FirstSlowDownTakesTheNewIntervalAndRaisesTheMultiplier) {
  Grant g;
  g.codeAnswer("5");
  g.tokenAnswers({json(400, R"({"error":"slow_down","interval":10})"), kPending, kToken});
  ASSERT_TRUE(g.flow.run());
  // 5 s × 1.2 gives 6 s; after slow_down the interval becomes 10 s and the multiplier 1.4, so
  // every later wait is 14 s.
  EXPECT_EQ(g.fake.sleeps, (std::vector<nanoseconds>{seconds(6), seconds(14), seconds(14)}));
}

TEST(DeviceFlow, SlowDownWithoutAUsableIntervalAddsFiveSeconds) {
  for (const char* answer : {R"({"error":"slow_down"})", R"({"error":"slow_down","interval":0})",
                             R"({"error":"slow_down","interval":"soon"})"}) {
    Grant g;
    g.codeAnswer("5");
    g.tokenAnswers({json(400, answer), kToken});
    ASSERT_TRUE(g.flow.run());
    // A missing, zero or non-numeric interval adds 5 s to the current one: (5 + 5) × 1.4 = 14 s.
    EXPECT_EQ(g.fake.sleeps, (std::vector<nanoseconds>{seconds(6), seconds(14)})) << answer;
  }
}

TEST(DeviceFlow, SecondSlowDownReportsTheClockDrift) {
  Grant g;
  g.fake.wallRate = 0.8;  // the wall clock moved 20% less than the monotonic one
  g.codeAnswer("5");
  g.tokenAnswers({json(400, R"({"error":"slow_down"})"), kPending, json(400, R"({"error":"slow_down"})"), kToken});
  auto r = g.flow.run();
  ASSERT_FALSE(r);
  // With wall time at 0.8 of monotonic time, 1 / 0.8 − 1 gives the 25% reported.
  EXPECT_EQ(r.error().message(),
            "too many slow_down responses; detected clock drift of roughly 25% between monotonic and wall clocks; "
            "please ensure your system clock is accurate");
  // The second slow_down ends the grant without another poll: slow_down, pending, slow_down makes
  // three token requests.
  EXPECT_EQ(g.server.count(test::kTokenPath), 3u);
}

TEST(DeviceFlow, DriftPercentPrintsLikeGo) {
  // Rounds to the nearest whole number; infinities and NaN print as +Inf, -Inf and NaN.
  EXPECT_EQ(formatDriftPercent(0.4), "0");
  EXPECT_EQ(formatDriftPercent(-12.6), "-13");
  EXPECT_EQ(formatDriftPercent(1.0 / 0.0), "+Inf");
  EXPECT_EQ(formatDriftPercent(-1.0 / 0.0), "-Inf");
  EXPECT_EQ(formatDriftPercent(0.0 / 0.0), "NaN");
}

TEST(DeviceFlow, DeadlineEndsPollingWithinExpiresIn) {
  Grant g;
  g.codeAnswer("5", "20");
  g.tokenAnswers({kPending});
  auto r = g.flow.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  // Polls at 6, 12 and 18 seconds; the fourth wait is cut at the deadline.
  EXPECT_EQ(g.server.count(test::kTokenPath), 3u);
  // Three waits of 6 s reach 18 s; the fourth is shortened to 2 s, so the total stops exactly at
  // the 20 s expiry.
  EXPECT_EQ(g.fake.slept(), seconds(20));
}

TEST(DeviceFlow, OtherErrorsEndTheGrant) {
  struct Case {
    Answer answer;
    std::string text;
  };
  for (const Case& c : {Case{json(400, R"({"error":"access_denied","error_description":"the user said no"})"),
                             "the user said no (access_denied)"},
                        Case{json(400, R"({"error":"expired_token"})"), "expired_token"},
                        Case{Answer{200, "text/html", "<html>login page</html>"}, "HTTP 200"},
                        Case{json(200, R"({"access_token":""})"), "HTTP 200"}}) {
    Grant g;
    g.codeAnswer("1");
    g.tokenAnswers({kPending, c.answer});
    auto r = g.flow.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.text);
    // The pending answer is polled once, then the failing answer stops further polling.
    EXPECT_EQ(g.server.count(test::kTokenPath), 2u);
  }
}

TEST(DeviceFlow, MalformedJsonWhilePollingFailsTheRequest) {
  Grant g;
  g.codeAnswer("1");
  // A JSON array, although it is valid JSON, is rejected because the token reply must be an
  // object.
  g.tokenAnswers({json(200, R"(["access_token"])")});
  auto r = g.flow.run();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("expected a JSON object"), std::string::npos) << r.error().message();
}

TEST(DeviceFlow, ServerThatNeverAnswersIsATransportFailure) {
  Grant g;
  test::OAuthServer real;
  // A 300 ms client timeout makes the hanging server fail fast, long before the hang's own 10 s
  // limit.
  net::SharedClient quick(milliseconds(300));
  g.flow.deviceCodeUrl = real.url() + test::kDevicePath;
  g.flow.http = &quick;
  real.hang();
  auto start = steady_clock::now();
  auto r = g.flow.run();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message().empty());
  // The short bound shows the client timeout ended the call, not the server stopping.
  EXPECT_LT(steady_clock::now() - start, seconds(5));
  EXPECT_EQ(g.out.str(), "");
}

TEST(DeviceFlow, UnreachableServerIsATransportFailure) {
  Grant g;
  std::string deadUrl;
  {
    // The server is destroyed at the end of this block, so its port no longer accepts connections.
    test::OAuthServer gone;
    deadUrl = gone.url();
  }
  net::SharedClient http(milliseconds(2000));
  g.flow.deviceCodeUrl = deadUrl + test::kDevicePath;
  g.flow.http = &http;
  auto r = g.flow.run();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message().empty());
}

}  // namespace
}  // namespace vr::auth

/*
 * Runs RegistryTokenResolver against a local fake OAuth server, a fake clock and a credentials
 * file in a temporary folder. Each test builds a Fixture, seeds the store with tokens of a chosen
 * age and scripts the server's token and device-code answers. It then checks the returned token or
 * error, the requests the server recorded, the stored entry and the logged text. Together the
 * tests fix the 59-minute refresh threshold, how refresh and store failures surface, the device
 * login prompt, and the status and logout results.
 */
#include "auth/resolver.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "creds/errors.hpp"
#include "creds/store.hpp"
#include "oauth_fakes.hpp"
#include "platform/file.hpp"
#include "platform/lock.hpp"
#include "support/testutil.hpp"

namespace vr::auth {
namespace {

using namespace std::chrono;
using test::Answer;
using test::json;

// Exact text of every not-logged-in error; several tests compare against it, so any change in
// wording breaks them all.
const std::string kNotLoggedIn = "not logged in to the Registry: run `velmor-registry auth login` to authenticate";
// Successful refresh answer; tests expect AT2, RT2 and skills-read to reach both the caller and
// the store.
const Answer kRefreshed =
    json(200, R"({"access_token":"AT2","refresh_token":"RT2","token_type":"bearer","scope":"skills-read"})");

// A resolver on a file-only store in a temporary registry folder, a local
// OAuth server, a fake clock and in-memory streams.
struct Fixture {
  // Temporary folder used as the registry home; credentials.json is created inside it.
  test::TempDir home;
  test::OAuthFake server;
  test::FakeClock fake;
  core::StringOutput logged;
  // Holds one line feed, the Enter that the login prompt waits for.
  core::StringInput in{"\n"};
  core::StringOutput out;
  // URLs passed to the browser opener, in call order.
  std::vector<std::string> opened;
  std::unique_ptr<RegistryTokenResolver> r;

  // suffix is appended to the server URL, which lets a test add a trailing slash.
  explicit Fixture(const std::string& suffix = "") { build(server.url() + suffix); }
  void build(const std::string& baseUrl) {
    // The true argument makes the store file-only. The logger writes into logged, and the fake
    // server's http client answers every request.
    r = makeRegistryTokenResolver(net::BaseUrl::parse(baseUrl).value(), kDefaultScopes, home.path(), true,
                                  std::make_shared<core::Logger>(logged), &server.http);
    // The clock, streams and opener are replaced after construction, so no step touches real time,
    // the terminal or a browser.
    r->flow.clock = fake.clock();
    r->flow.in = &in;
    r->flow.out = &out;
    r->browserOpener = [this](const std::string& url) -> core::Status {
      opened.push_back(url);
      return {};
    };
  }
  // Key of this server's entry in the store: a fixed prefix plus the server URL, so each fixture's
  // server gets its own entry.
  std::string service() const { return "velmor-registry:" + server.url(); }
  std::string file() const { return home.sub("credentials.json"); }
  void store(const std::string& tokensJson) {
    // Writes through a separate store on the same service and folder, so the resolver later reads
    // exactly what the test stored.
    ASSERT_TRUE(creds::makeStore(service(), kKeyringUser, home.path(), true).write(tokensJson));
  }
  void storeAged(minutes age, const std::string& refresh = "RT") {
    // lastUpdate is the fake wall time minus age; an age of 59 minutes therefore puts the entry
    // exactly on the refresh threshold.
    auto json = encodeStoredTokens(StoredTokens{fake.wall - age, "AT", refresh, "skills-read"});
    ASSERT_TRUE(json);
    store(*json);
  }
  StoredTokens stored() {
    auto data = creds::makeStore(service(), kKeyringUser, home.path(), true).read();
    EXPECT_TRUE(data) << data.error().message();
    // When reading or decoding fails, the EXPECTs report it and default tokens are returned, so
    // the caller's comparison still runs.
    auto t = decodeStoredTokens(data.value_or("{}"));
    EXPECT_TRUE(t);
    return t.value_or(StoredTokens{});
  }
  void deviceGrant() {
    server.deviceCode = [](const test::RecordedRequest&) {
      return json(200, R"({"device_code":"D","user_code":"U-1","verification_uri":"https://reg.example/device",)"
                       R"("interval":0,"expires_in":60})");
    };
    // Any refresh attempt is refused with invalid_grant, which forces a login on stale tokens into
    // the device flow; every other token request returns the device tokens.
    server.token = [](const test::RecordedRequest& req) {
      if (req.form.count("refresh_token")) return json(400, R"({"error":"invalid_grant"})");
      return json(200, R"({"access_token":"DEV-AT","refresh_token":"DEV-RT","scope":"skills-read"})");
    };
  }
};

// At 58 minutes the tokens are below the threshold, so the stored access token comes back without
// contacting the server.
TEST(Resolver, TokensYoungerThanFiftyNineMinutesNeedNoRequest) {
  Fixture f;
  f.storeAged(minutes(58));
  auto token = f.r->getAccessToken();
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "AT");
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(Resolver, AtFiftyNineMinutesTheTokensAreRefreshedAndStored) {
  Fixture f;
  f.storeAged(minutes(59));
  f.server.token = [](const test::RecordedRequest&) { return kRefreshed; };

  auto token = f.r->getAccessToken();
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(*token, "AT2");

  auto reqs = f.server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, test::kTokenPath);
  EXPECT_EQ(reqs[0].contentType, "application/x-www-form-urlencoded");
  // The refresh is a form post carrying client id, grant type and refresh token, with no
  // Authorization header.
  EXPECT_EQ(reqs[0].body, "client_id=velmor-registry-cli&grant_type=refresh_token&refresh_token=RT");
  EXPECT_EQ(reqs[0].authorization, "");
  // The entry is rewritten with the new tokens, and lastUpdate is set to the fake clock's current
  // wall time.
  EXPECT_EQ(f.stored(), (StoredTokens{f.fake.wall, "AT2", "RT2", "skills-read"}));
  EXPECT_EQ(f.logged.str(), "");
}

TEST(Resolver, WithoutStoringARefreshedTokenIsUsedAndTheEntryStaysAsItWas) {
  Fixture f;
  f.storeAged(hours(2));
  const std::string before = test::readFile(f.file());
  const auto entriesBefore = platform::listDir(f.home.path()).value_or(std::vector<std::string>{});
  // With storeRefreshed off, the refreshed token is returned but neither the file nor the folder
  // listing changes.
  f.r->storeRefreshed = false;
  f.server.token = [](const test::RecordedRequest&) { return kRefreshed; };

  auto token = f.r->getAccessToken();
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(*token, "AT2");
  EXPECT_EQ(f.server.count(test::kTokenPath), 1u);
  EXPECT_EQ(test::readFile(f.file()), before);
  EXPECT_EQ(f.stored().accessToken, "AT");
  EXPECT_EQ(f.logged.str(), "");
  // Nothing else appeared in the folder either (no temporary file).
  EXPECT_EQ(platform::listDir(f.home.path()).value_or(std::vector<std::string>{}), entriesBefore);
}

TEST(Resolver, RecordWithoutLastUpdateIsRefreshedAtOnce) {
  Fixture f;
  // Without a last_update member, the entry counts as stale at once.
  f.store(R"({"access_token":"AT","refresh_token":"RT","scope":"skills-read"})");
  f.server.token = [](const test::RecordedRequest&) { return kRefreshed; };
  ASSERT_TRUE(f.r->getAccessToken());
  EXPECT_EQ(f.server.count(test::kTokenPath), 1u);
}

TEST(Resolver, UndecodableEntryIsNotLoggedInAndLoginStartsTheDeviceFlow) {
  Fixture f;
  f.store("this is not JSON");
  auto token = f.r->getAccessToken();
  ASSERT_FALSE(token);
  // An entry that does not decode reads as not logged in, with no request made, rather than as a
  // store failure.
  EXPECT_TRUE(core::is(token.error(), kErrNotLoggedIn));
  EXPECT_EQ(token.error().message(), kNotLoggedIn);
  EXPECT_TRUE(f.server.requests().empty());

  f.deviceGrant();
  auto tokens = f.r->login();
  ASSERT_TRUE(tokens) << tokens.error().message();
  EXPECT_EQ(tokens->accessToken, "DEV-AT");
  // Only the code prompt is printed; the Enter waiting in the input lets the flow go on to open
  // the verification URL.
  EXPECT_EQ(f.out.str(), "First, copy your one-time code: U-1\nThen press [Enter] to continue in the web browser... ");
  EXPECT_EQ(f.opened, std::vector<std::string>{"https://reg.example/device"});
  EXPECT_EQ(f.stored(), (StoredTokens{f.fake.wall, "DEV-AT", "DEV-RT", "skills-read"}));
  EXPECT_EQ(f.server.count(test::kDevicePath), 1u);
}

// An error reply, a non-JSON gateway page and a JSON array with status 200 all collapse into the
// single not-logged-in error, leave the file unchanged and log nothing.
TEST(Resolver, FailedRefreshIsExactlyNotLoggedInAndKeepsTheEntry) {
  for (const Answer& a : {json(400, R"({"error":"invalid_grant","error_description":"refresh token expired"})"),
                          Answer{502, "text/html", "<html>bad gateway</html>"}, json(200, "[]")}) {
    Fixture f;
    f.storeAged(minutes(120));
    const std::string before = test::readFile(f.file());
    f.server.token = [a](const test::RecordedRequest&) { return a; };
    auto token = f.r->getAccessToken();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), kNotLoggedIn);
    EXPECT_TRUE(core::is(token.error(), kErrNotLoggedIn));
    EXPECT_EQ(test::readFile(f.file()), before);
    EXPECT_EQ(f.logged.str(), "");
  }
}

TEST(Resolver, RefreshFlowReportsItsOwnErrors) {
  Fixture f;
  StoredTokens t;
  f.server.token = [](const test::RecordedRequest&) { return json(400, R"({"error":"invalid_grant"})"); };
  // refreshFlow itself keeps the cause: the error code from the reply follows a fixed prefix.
  auto st = f.r->refreshFlow("RT", t);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "failed to extract tokens from refresh flow response: invalid_grant");

  // A server that never answers: the transport failure, on a real connection.
  test::OAuthServer real;
  // The server accepts the connection but never answers, so the 200 ms client gives up and the
  // transport failure is what gets reported.
  real.hang();
  net::SharedClient quick(milliseconds(200));
  f.r->tokenUrl = real.url() + test::kTokenPath;
  f.r->flow.http = &quick;
  st = f.r->refreshFlow("RT", t);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("failed to finish refresh flow: ")) << st.error().message();
  // A failed refresh leaves the output tokens untouched.
  EXPECT_EQ(t, StoredTokens{});
}

TEST(Resolver, RefreshWithoutARefreshTokenStoresAnEmptyOneAndSendsItNextTime) {
  Fixture f;
  f.storeAged(minutes(60));
  // The reply has no refresh_token or scope, so both are stored empty rather than keeping RT.
  f.server.token = [](const test::RecordedRequest&) { return json(200, R"({"access_token":"AT2"})"); };
  ASSERT_TRUE(f.r->getAccessToken());
  EXPECT_EQ(f.stored(), (StoredTokens{f.fake.wall, "AT2", "", ""}));

  // 59 more minutes make the new entry stale, and the next refresh sends the stored empty refresh
  // token.
  f.fake.wall += minutes(59);
  ASSERT_TRUE(f.r->getAccessToken());
  auto reqs = f.server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].body, "client_id=velmor-registry-cli&grant_type=refresh_token&refresh_token=");
}

TEST(Resolver, StaleTokensThatRefreshMeanNoLoginPrompt) {
  Fixture f;
  f.storeAged(minutes(90));
  f.server.token = [](const test::RecordedRequest&) { return kRefreshed; };
  // login first tries to refresh the 90-minute-old tokens; when that succeeds, nothing is printed
  // and no device code is requested.
  auto tokens = f.r->login();
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->accessToken, "AT2");
  EXPECT_EQ(f.out.str(), "");
  EXPECT_EQ(f.server.count(test::kDevicePath), 0u);
}

TEST(Resolver, StaleTokensThatFailToRefreshAreReplacedByLogin) {
  Fixture f;
  f.storeAged(minutes(90));
  f.deviceGrant();
  // deviceGrant refuses the refresh, so login falls back to the device flow and stores its tokens.
  auto tokens = f.r->login();
  ASSERT_TRUE(tokens) << tokens.error().message();
  EXPECT_EQ(f.stored().accessToken, "DEV-AT");
  EXPECT_EQ(f.server.count(test::kTokenPath), 2u);  // the failed refresh, then one poll
}

TEST(Resolver, DeviceCodeNotFoundFailsLogin) {
  Fixture f;
  // A 404 from the device-code endpoint is reported as an unsupported flow, and no credentials
  // file is created.
  f.server.deviceCode = [](const test::RecordedRequest&) { return Answer{404, "text/plain", "404 page not found"}; };
  auto tokens = f.r->login();
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().message(), "failed to complete OAuth device flow: device flow not supported");
  EXPECT_FALSE(platform::statPath(f.file()));
}

TEST(Resolver, TrailingSlashNamesTheSameEntryAndEndpoints) {
  Fixture plain;
  // The base URL ends in a slash, yet the endpoints get no doubled slash and the store uses the
  // same service name as without it.
  Fixture slash("/");
  EXPECT_EQ(slash.r->deviceCodeUrl, slash.server.url() + "/auth/oauth2/device/code");
  EXPECT_EQ(slash.r->tokenUrl, slash.server.url() + "/auth/oauth2/token");
  EXPECT_EQ(plain.r->deviceCodeUrl, plain.server.url() + "/auth/oauth2/device/code");
  // creds must be a creds::Store whose keyring part and file part share the service name.
  auto* store = dynamic_cast<creds::Store*>(slash.r->creds.get());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->keyring().service(), slash.service());
  EXPECT_EQ(store->keyring().user(), "velmor-registry-cli");
  EXPECT_EQ(store->file().service(), slash.service());
  EXPECT_EQ(store->file().path(), slash.file());

  // An entry stored under the slash fixture's service is found by that fixture's resolver.
  slash.storeAged(minutes(1));
  EXPECT_TRUE(slash.r->getAccessToken());
}

TEST(Resolver, StatusReportsLoginStateAndPassesStoreFailuresOn) {
  Fixture f;
  // With nothing stored, status succeeds with loggedIn false and default tokens.
  auto none = f.r->status();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->loggedIn);
  EXPECT_EQ(none->tokens, StoredTokens{});

  f.storeAged(minutes(10));
  auto in = f.r->status();
  ASSERT_TRUE(in);
  EXPECT_TRUE(in->loggedIn);
  EXPECT_EQ(in->tokens.scope, "skills-read");
  EXPECT_EQ(f.r->credentialsLocation(), f.file());

  // The service key now maps to a number instead of a token object, so parsing the file fails.
  // That error is passed on unchanged rather than as not logged in, and login stops on it before
  // any request.
  test::writeFile(f.file(), "{\"" + f.service() + "\":42}");
  auto broken = f.r->status();
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("failed to parse credentials file " + f.file() + ": "));
  EXPECT_FALSE(core::is(broken.error(), kErrNotLoggedIn));
  auto login = f.r->login();
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message(), broken.error().message());
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(Resolver, LogoutDeletesTheEntryAndTwiceIsNotLoggedIn) {
  Fixture f;
  // Logging out with no entry fails as not logged in.
  auto none = f.r->logout();
  ASSERT_FALSE(none);
  EXPECT_TRUE(core::is(none.error(), kErrNotLoggedIn));

  f.storeAged(minutes(1));
  ASSERT_TRUE(f.r->logout());
  EXPECT_FALSE(platform::statPath(f.file()));
  auto again = f.r->logout();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), kNotLoggedIn);
  EXPECT_TRUE(f.server.requests().empty());
}

// A store whose writes always fail: a login fails with the store's error;
// elsewhere the failure is printed, not returned.
struct UnwritableStore : creds::ReadWriter {
  std::string data;
  std::string reason = "path=/x: disk full";
  core::Result<std::string> read() override {
    // Empty data reads as no credentials, the same error a missing entry gives.
    if (data.empty()) return core::fail(core::Error(creds::kErrCredentialsNotExist));
    return data;
  }
  core::Status write(const std::string&) override {
    // Every write fails with the credentials-write error wrapped around reason, so a test can set
    // reason to any text.
    return core::fail(core::wrapIdf(creds::kErrCredentialsWrite, "{}", reason));
  }
  // remove succeeds without doing anything.
  core::Status remove() override { return {}; }
  std::string location() override { return "/x"; }
};

TEST(Resolver, LoginWhoseTokensCannotBeStoredFailsWithTheStoreError) {
  Fixture f;
  // Device tokens that cannot be stored fail the login with the store's own error, and nothing is
  // logged.
  f.r->creds = std::make_unique<UnwritableStore>();
  f.deviceGrant();
  auto tokens = f.r->login();
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().message(), "failed to write credentials: path=/x: disk full");
  EXPECT_TRUE(core::is(tokens.error(), creds::kErrCredentialsWrite));
  EXPECT_EQ(f.logged.str(), "");

  // Stale tokens that Login refreshes but cannot store: the same.
  auto stale = std::make_unique<UnwritableStore>();
  // This entry has no last_update, so login refreshes it, and the refreshed tokens then hit the
  // same write failure.
  stale->data = R"({"access_token":"AT","refresh_token":"RT"})";
  f.r->creds = std::move(stale);
  f.server.token = [](const test::RecordedRequest&) { return kRefreshed; };
  auto refreshed = f.r->login();
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().message(), "failed to write credentials: path=/x: disk full");
  EXPECT_EQ(f.logged.str(), "");
}

TEST(Resolver, RefreshedTokensThatCannotBeStoredArePrintedAndStillUsed) {
  Fixture f;
  auto stale = std::make_unique<UnwritableStore>();
  stale->data = R"({"access_token":"AT","refresh_token":"RT"})";
  f.r->creds = std::move(stale);
  f.server.token = [](const test::RecordedRequest&) { return kRefreshed; };
  // Also after a failed login: the resolver is back to printing.
  (void)f.r->login();
  f.logged.str("");
  auto token = f.r->getAccessToken();
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "AT2");
  // getAccessToken logs the store failure as one line and still returns the refreshed token.
  // status still reports logged in because the old entry reads back.
  EXPECT_EQ(f.logged.str(), "failed to write credentials: path=/x: disk full\n");
  auto status = f.r->status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->loggedIn);
}

// The printed store error names paths and the store's own reasons: its
// controls are escaped as on the error line, its line feeds kept.
TEST(Resolver, AStoreErrorIsPrintedEscaped) {
  Fixture f;
  auto stale = std::make_unique<UnwritableStore>();
  stale->data = R"({"access_token":"AT","refresh_token":"RT"})";
  // reason mixes control bytes, a line feed and a trailing carriage return.
  stale->reason = "path=/x\x1b[2J\xc2\x85\xe2\x80\xae: disk full\nsecond\r";
  f.r->creds = std::move(stale);
  f.server.token = [](const test::RecordedRequest&) { return kRefreshed; };
  auto token = f.r->getAccessToken();
  ASSERT_TRUE(token);
  // Control characters become backslash escapes and the line feed stays a real line break. The
  // carriage return becomes \r, and the whole message ends with a line feed.
  EXPECT_EQ(f.logged.str(), "failed to write credentials: path=/x\\x1b[2J\\u0085\\u202e: disk full\nsecond\\r\n");
}

TEST(Resolver, BusyCredentialsLockDuringRefreshIsPrintedAndTheNewTokenUsed) {
  Fixture f;
  f.storeAged(minutes(70));
  const std::string before = test::readFile(f.file());
  f.server.token = [](const test::RecordedRequest&) { return kRefreshed; };
  // While the test holds the credentials lock, the resolver's write fails. The refreshed token is
  // still returned, and the file keeps its old content.
  auto held = platform::acquire(f.home.path(), "credentials", "credentials.json");
  ASSERT_TRUE(held);

  auto token = f.r->getAccessToken();
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "AT2");
  EXPECT_TRUE(f.logged.str().starts_with("failed to write credentials: path=" + f.file() +
                                         ": failed to lock credentials file " + f.file() + ": lock is already in use"))
      << f.logged.str();
  EXPECT_EQ(test::readFile(f.file()), before);
}

TEST(Resolver, BrowserThatCannotBeOpenedPrintsWhereToGo) {
  Fixture f;
  // A failing opener does not fail the login; instead the logger gets a fallback message naming
  // the verification URL.
  f.r->browserOpener = [](const std::string&) -> core::Status { return core::fail(core::Error("no browser")); };
  f.deviceGrant();
  ASSERT_TRUE(f.r->login());
  EXPECT_EQ(
      f.logged.str(),
      "\nCould not open a browser automatically.\nOpen https://reg.example/device in a browser and enter the code "
      "above. Waiting for authorization...\n");
}

TEST(Resolver, NewResolverDoesNoInputOrOutput) {
  test::TempDir home;
  core::StringOutput logged;
  test::FakeHttp http;  // no request expected
  // This resolver is only constructed, never used: no request is sent, nothing is logged and home
  // stays empty.
  auto r = makeRegistryTokenResolver(net::BaseUrl::parse("https://reg.example/").value(), kDefaultScopes, home.path(),
                                     false, std::make_shared<core::Logger>(logged), &http);
  // The default scopes and the client id are copied into the flow. The token URL joins the base
  // URL and the endpoint path without doubling the slash.
  EXPECT_EQ(r->scopes, kDefaultScopes);
  EXPECT_EQ(r->flow.clientId, "velmor-registry-cli");
  EXPECT_EQ(r->flow.scopes, kDefaultScopes);
  EXPECT_EQ(r->flow.tokenUrl, "https://reg.example/auth/oauth2/token");
  EXPECT_EQ(r->flow.http, &http);
  EXPECT_EQ(logged.str(), "");
  EXPECT_TRUE(platform::listDir(home.path()).value().empty());
}

}  // namespace
}  // namespace vr::auth

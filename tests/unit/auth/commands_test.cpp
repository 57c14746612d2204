/*
 * Tests formatScopes and the login, status and logout auth commands by running each command
 * in-process through Harness. Harness supplies an Env with a temporary home, a fixed
 * configuration, one captured output stream, a browser hook that only records URLs and an
 * in-memory OAuth server. Harness::run calls beforeReset, afterApply and run in the parser's
 * order, and turns a quiet-exit error into a recorded exit status of 1. Tests seed credentials
 * with store and aged, then check the printed text, JSON documents, the stored file and its modes,
 * and the server's request counts. Lock tests hold the credentials lock themselves so the
 * command's write or delete fails.
 */
#include "commands/auth_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "creds/store.hpp"
#include "oauth_fakes.hpp"
#include "platform/file.hpp"
#include "platform/lock.hpp"
#include "support/testutil.hpp"

namespace vr::auth {
namespace {

using namespace vr::commands;  // the command records under test

using namespace std::chrono;
using test::json;

TEST(FormatScopes, QuotesEachScopeAndJoinsWithCommas) {
  struct Case {
    const char* scope;
    const char* text;
  };
  // Scopes are split on any whitespace, including tabs and newlines, with empty pieces dropped, so
  // "  a \t\n b  " gives "'a', 'b'". Control characters come out as backslash escapes. The literal
  // is split before "d" because a hex escape would otherwise swallow the following hex digit.
  for (const Case& c :
       {Case{"", ""}, Case{"   ", ""}, Case{"skills-read", "'skills-read'"},
        Case{"skills-read skills-write", "'skills-read', 'skills-write'"}, Case{"  a \t\n b  ", "'a', 'b'"},
        Case{"a\x1b[2J b\xc2\x85 c\xe2\x80\xae"
             "d",
             "'a\\x1b[2J', 'b\\u0085', 'c\\u202ed'"}}) {
    EXPECT_EQ(formatScopes(c.scope), c.text) << c.scope;
  }
}

// Runs one auth command in-process against the OAuth endpoints in memory, with the
// configuration given here instead of a file.
struct Harness {
  test::TempDir home;
  test::OAuthFake server;
  cfg::Config config;
  core::StringOutput out;
  // One newline answers the device flow's "press [Enter]" prompt.
  core::StringInput in{"\n"};
  // URLs the commands ask to open are recorded here instead of launching a browser.
  std::vector<std::string> opened;
  std::vector<int> exits;

  Harness() {
    config.registry.baseUrl = net::BaseUrl::parse(server.url()).value();
    config.registry.authBaseUrl = net::BaseUrl::parse(server.url()).value();
    // File-only credentials let tests read and stat credentials.json directly.
    config.local.credentials.fileOnly = true;
  }
  std::string registryDir() const { return home.sub(".velmor-registry"); }
  std::string file() const { return registryDir() + "/credentials.json"; }
  // Entries are keyed by the auth base URL, not the registry base URL;
  // NameTheBaseUrlButUseTheAuthBaseUrlEntry checks the file starts with this key.
  std::string service() const { return "velmor-registry:" + config.registry.authBaseUrl.text(); }

  // The Env the commands run in: this home folder, the configuration above,
  // the captured streams, the recording browser and the client above.
  commands::Env env = makeEnv();
  // env is declared after the members its lambdas use, so they are already built. loadConfig
  // returns config when it is called, so tests that edit h.config after construction still reach
  // the commands.
  commands::Env makeEnv() {
    commands::Env e;
    e.out = &out;
    // Both streams share one buffer, so expected text shows stdout and stderr interleaved in the
    // order they were written.
    e.err = &out;
    e.in = &in;
    e.homeDir = [this]() -> core::Result<std::string> { return home.path(); };
    e.loadConfig = [this](const std::string& dir) -> core::Result<cfg::Config> {
      // Confirms that commands look for their configuration in the registry folder under the home
      // directory.
      EXPECT_EQ(dir, registryDir());
      return config;
    };
    e.openBrowser = [this](const std::string& url) -> core::Status {
      opened.push_back(url);
      return {};
    };
    // Returns the server's client by reference; run() later checks that the resolver's flow holds
    // this same client.
    e.http = [this]() -> net::HttpClient& { return server.http; };
    return e;
  }
  // The hooks and run() as the parser calls them; a quiet exit is recorded
  // in `exits` as the status it ends the program with.
  template <class Cmd>
  core::Status run(Cmd& cmd) {
    // The order matters: beforeReset fills userHomeDir, and afterApply loads config and builds the
    // resolver that run() uses.
    if (auto st = cmd.beforeReset(); !st) return st;
    if (auto st = cmd.afterApply({}); !st) return st;
    EXPECT_EQ(cmd.resolver->flow.http, &server.http);
    EXPECT_EQ(cmd.resolver->flow.in, &in);
    EXPECT_EQ(cmd.resolver->flow.out, &out);
    auto st = cmd.run();
    if (!st && core::is(st.error(), commands::kErrQuietExit)) {
      // The extra parentheses keep the comma inside is_same_v from splitting the macro's
      // arguments; login is never expected to exit quietly.
      EXPECT_TRUE((!std::is_same_v<Cmd, LoginCommand>));
      // A quiet exit is recorded as status 1 and reported as success, so tests assert on exits
      // instead.
      exits.push_back(1);
      return {};
    }
    return st;
  }
  void store(const StoredTokens& t) {
    ASSERT_TRUE(creds::makeStore(service(), kKeyringUser, registryDir(), true).write(encodeStoredTokens(t).value()));
  }
  StoredTokens aged(minutes age, const std::string& scope = "skills-read") {
    // The issue time is now minus age: aged(hours(2)) makes tokens StatusCommand refreshes, while
    // tests use one to five minutes for fresh ones.
    auto now = time_point_cast<nanoseconds>(system_clock::now());
    return StoredTokens{now - age, "SECRET-AT", "SECRET-RT", scope};
  }
  void deviceGrant() {
    server.deviceCode = [](const test::RecordedRequest&) {
      // An interval of 0 lets polling proceed without waiting.
      return json(200, R"({"device_code":"D","user_code":"WXYZ-1234","verification_uri":"https://reg.example/device",)"
                       R"("interval":0,"expires_in":60})");
    };
    server.token = [](const test::RecordedRequest&) {
      return json(200, R"({"access_token":"SECRET-AT","refresh_token":"SECRET-RT","scope":"skills-read"})");
    };
  }
};

TEST(LoginCommand, FreshTokensOnlyConfirm) {
  Harness h;
  h.store(h.aged(minutes(5)));
  LoginCommand cmd(h.env);
  ASSERT_TRUE(h.run(cmd));
  EXPECT_EQ(h.out.str(), "✓ Logged in\n");
  // No request at all means fresh tokens skip both the device flow and a refresh.
  EXPECT_TRUE(h.server.requests().empty());
  // afterApply fills authBaseUrl and registryDir from the configuration and home directory.
  EXPECT_EQ(cmd.authBaseUrl.text(), h.server.url());
  EXPECT_EQ(cmd.registryDir, h.registryDir());
}

TEST(LoginCommand, DeviceFlowPromptsOpensTheBrowserAndStoresTheTokens) {
  Harness h;
  h.deviceGrant();
  LoginCommand cmd(h.env);
  ASSERT_TRUE(h.run(cmd));
  // The prompt has no trailing newline, so the confirmation follows it on the same line once Enter
  // is read.
  EXPECT_EQ(h.out.str(),
            "First, copy your one-time code: WXYZ-1234\nThen press [Enter] to continue in the web browser... "
            "✓ Logged in\n");
  EXPECT_EQ(h.opened, std::vector<std::string>{"https://reg.example/device"});
  auto stored = creds::makeStore(h.service(), kKeyringUser, h.registryDir(), true).read();
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->find("SECRET-AT"), std::string::npos);
  // The credentials file is written owner-only and its folder owner-only.
  EXPECT_EQ(platform::statPath(h.file()).value().mode, 0600u);
  EXPECT_EQ(platform::statPath(h.registryDir()).value().mode, 0700u);
}

TEST(LoginCommand, FailureIsReturned) {
  Harness h;
  // A 404 HTML answer from the device-code endpoint is reported as "device flow not supported",
  // and nothing is printed.
  h.server.deviceCode = [](const test::RecordedRequest&) { return test::Answer{404, "text/html", "<h1>404</h1>"}; };
  LoginCommand cmd(h.env);
  auto st = h.run(cmd);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "failed to log in to the Registry: failed to complete OAuth device flow: device flow not supported");
  EXPECT_EQ(h.out.str(), "");
}

TEST(LoginCommand, TokensNotStoredFailTheLoginWithoutAConfirmation) {
  Harness h;
  h.deviceGrant();
  ASSERT_TRUE(platform::mkdirAll(h.registryDir(), 0700));
  // held keeps the credentials lock for the rest of the test, so login's write cannot take it.
  auto held = platform::acquire(h.registryDir(), "credentials", "credentials.json");
  ASSERT_TRUE(held);
  LoginCommand cmd(h.env);
  auto st = h.run(cmd);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("failed to log in to the Registry: failed to write credentials: path=" +
                                               h.file() + ": failed to lock credentials file "))
      << st.error().message();
  EXPECT_EQ(h.out.str(),
            "First, copy your one-time code: WXYZ-1234\nThen press [Enter] to continue in the web browser... ");
  // The prompt was shown but no confirmation followed, and no credentials file was created.
  EXPECT_FALSE(platform::statPath(h.file()));
}

TEST(StatusCommand, NotLoggedInPrintsTwoLinesAndExitsOne) {
  Harness h;
  StatusCommand cmd(h.env);
  ASSERT_TRUE(h.run(cmd));
  // The base URL line always comes first; not being logged in is a quiet exit with status 1, not
  // an error.
  EXPECT_EQ(h.out.str(), h.server.url() + "\n✗ Not logged in. Run `velmor-registry auth login` to authenticate.\n");
  EXPECT_EQ(h.exits, std::vector<int>{1});
}

TEST(StatusCommand, LoggedInShowsWhereAndTheScopes) {
  struct Case {
    std::string scope;
    std::string line;
  };
  for (const Case& c : {Case{"skills-read", "- Token scopes: 'skills-read'"},
                        Case{"skills-read skills-admin", "- Token scopes: 'skills-read', 'skills-admin'"},
                        Case{"", "- Token scopes: "}}) {
    Harness h;
    h.store(h.aged(minutes(1), c.scope));
    StatusCommand cmd(h.env);
    ASSERT_TRUE(h.run(cmd));
    EXPECT_EQ(h.out.str(), h.server.url() + "\n✓ Logged in (" + h.file() + ")\n" + c.line + "\n");
    EXPECT_TRUE(h.exits.empty());
    // Tokens one minute old need no refresh, so the server sees no request.
    EXPECT_TRUE(h.server.requests().empty());
  }
}

// A granted scope is the server's text: its C1 and bidirectional controls
// are escaped in the line and written as JSON escapes in the document, whose
// values read back as granted.
TEST(StatusCommand, ControlsInAGrantedScopeAreEscaped) {
  const std::string scope = "skills-read\xc2\x85 evil\xe2\x80\xaetxt\xc2\x9b";
  {
    Harness h;
    h.store(h.aged(minutes(1), scope));
    StatusCommand cmd(h.env);
    ASSERT_TRUE(h.run(cmd));
    EXPECT_EQ(h.out.str(), h.server.url() + "\n✓ Logged in (" + h.file() +
                               ")\n- Token scopes: 'skills-read\\u0085', 'evil\\u202etxt\\u009b'\n");
  }
  {
    Harness h;
    h.store(h.aged(minutes(1), scope));
    StatusCommand cmd(h.env);
    cmd.json = true;
    ASSERT_TRUE(h.run(cmd));
    const std::string out = h.out.str();
    EXPECT_NE(out.find("\"skills-read\\u0085\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"evil\\u202etxt\\u009b\""), std::string::npos) << out;
    // The raw control bytes never appear in the output; only JSON escapes do, and parsing restores
    // the granted text.
    EXPECT_EQ(out.find("\xc2\x85"), std::string::npos) << out;
    EXPECT_EQ(out.find("\xe2\x80\xae"), std::string::npos) << out;
    EXPECT_EQ(nlohmann::json::parse(out)["scopes"],
              (nlohmann::json{"skills-read\xc2\x85", "evil\xe2\x80\xaetxt\xc2\x9b"}));
  }
}

// The base URL is the configuration's text: a C1 or bidirectional control in
// it (URLs refuse the C0 controls) is escaped where the commands name it.
TEST(StatusAndLogout, TheBaseUrlIsPrintedEscaped) {
  Harness h;
  auto url = net::BaseUrl::parse("https://registry.example/\xc2\x85x\xe2\x80\xae");
  ASSERT_TRUE(url) << url.error().message();
  h.config.registry.baseUrl = *url;
  const std::string shown = "https://registry.example/\\u0085x\\u202e";
  StatusCommand status(h.env);
  ASSERT_TRUE(h.run(status));
  EXPECT_EQ(h.out.str(), shown + "\n✗ Not logged in. Run `velmor-registry auth login` to authenticate.\n");
  // Clearing the captured output lets each command's text be compared on its own.
  h.out.str("");
  LogoutCommand logout(h.env);
  ASSERT_TRUE(h.run(logout));
  EXPECT_EQ(h.out.str(), "✗ Not logged in to " + shown + ". Run `velmor-registry auth login` to authenticate.\n");
  h.out.str("");
  h.store(h.aged(minutes(1)));
  LogoutCommand again(h.env);
  ASSERT_TRUE(h.run(again));
  EXPECT_EQ(h.out.str(), "✓ Logged out of " + shown + "\n");
}

TEST(StatusCommand, TwoHourOldTokensAreRefreshedFirst) {
  Harness h;
  // Two-hour-old tokens cause exactly one token request, and the refreshed tokens replace the
  // stored ones.
  h.store(h.aged(hours(2)));
  h.server.token = [](const test::RecordedRequest&) {
    return json(200, R"({"access_token":"SECRET-AT2","refresh_token":"SECRET-RT2","scope":"skills-read"})");
  };
  StatusCommand cmd(h.env);
  ASSERT_TRUE(h.run(cmd));
  EXPECT_EQ(h.out.str(), h.server.url() + "\n✓ Logged in (" + h.file() + ")\n- Token scopes: 'skills-read'\n");
  EXPECT_EQ(h.server.count(test::kTokenPath), 1u);
  EXPECT_NE(test::readFile(h.file()).find("SECRET-AT2"), std::string::npos);
}

TEST(StatusCommand, FailedRefreshIsNotLoggedIn) {
  Harness h;
  h.store(h.aged(hours(2)));
  // A rejected refresh counts as not logged in, giving the same lines and exit status as having no
  // tokens.
  h.server.token = [](const test::RecordedRequest&) { return json(400, R"({"error":"invalid_grant"})"); };
  StatusCommand cmd(h.env);
  ASSERT_TRUE(h.run(cmd));
  EXPECT_EQ(h.out.str(), h.server.url() + "\n✗ Not logged in. Run `velmor-registry auth login` to authenticate.\n");
  EXPECT_EQ(h.exits, std::vector<int>{1});
}

TEST(StatusCommand, StoreFailureIsAnErrorAfterTheBaseUrl) {
  Harness h;
  // A malformed credentials file is a real error, returned after the base URL line has been
  // printed, with no quiet exit.
  test::writeFile(h.file(), "[not an object");
  StatusCommand cmd(h.env);
  auto st = h.run(cmd);
  ASSERT_FALSE(st);
  EXPECT_TRUE(
      st.error().message().starts_with("failed to check Registry authentication status: failed to parse "
                                       "credentials file " +
                                       h.file() + ": "))
      << st.error().message();
  EXPECT_EQ(h.out.str(), h.server.url() + "\n");
  EXPECT_TRUE(h.exits.empty());
}

// --json: one document instead of the lines, the same exit status, never a token.
TEST(StatusCommand, JsonDocumentForEachState) {
  {
    Harness h;
    // Scopes in the document are split on whitespace in the same way as the text lines.
    h.store(h.aged(minutes(1), " skills-read \t skills-admin\n"));
    StatusCommand cmd(h.env);
    cmd.json = true;
    ASSERT_TRUE(h.run(cmd));
    EXPECT_EQ(nlohmann::json::parse(h.out.str()), (nlohmann::json{{"baseUrl", h.server.url()},
                                                                  {"loggedIn", true},
                                                                  {"credentialsLocation", h.file()},
                                                                  {"scopes", {"skills-read", "skills-admin"}},
                                                                  {"errors", nlohmann::json::array()}}));
    // Neither stored token appears anywhere in the document.
    EXPECT_EQ(h.out.str().find("SECRET"), std::string::npos);
    EXPECT_TRUE(h.exits.empty());
  }
  {
    Harness h;
    StatusCommand cmd(h.env);
    cmd.json = true;
    ASSERT_TRUE(h.run(cmd));
    EXPECT_EQ(nlohmann::json::parse(h.out.str()), (nlohmann::json{{"baseUrl", h.server.url()},
                                                                  {"loggedIn", false},
                                                                  {"credentialsLocation", nullptr},
                                                                  {"scopes", nlohmann::json::array()},
                                                                  {"errors", nlohmann::json::array()}}));
    EXPECT_EQ(h.exits, std::vector<int>{1});
  }
  {
    Harness h;
    test::writeFile(h.file(), "[not an object");
    StatusCommand cmd(h.env);
    cmd.json = true;
    auto st = h.run(cmd);
    ASSERT_FALSE(st);
    auto doc = nlohmann::json::parse(h.out.str());
    // When the store cannot be read, loggedIn is null and errors holds the same message the
    // command returns.
    EXPECT_EQ(doc["loggedIn"], nullptr);
    ASSERT_EQ(doc["errors"].size(), 1u);
    EXPECT_EQ(doc["errors"][0], st.error().message());
    EXPECT_TRUE(h.exits.empty());
  }
}

TEST(StatusAndLogout, NameTheBaseUrlButUseTheAuthBaseUrlEntry) {
  Harness h;
  // Making the registry base URL differ from the auth base URL (the server) shows which one names
  // the output and which one keys the entry.
  h.config.registry.baseUrl = net::BaseUrl::parse("https://registry.example").value();
  h.store(h.aged(minutes(3)));
  const std::string member = "{\"" + h.service() + "\":";
  EXPECT_TRUE(test::readFile(h.file()).starts_with(member));

  StatusCommand status(h.env);
  ASSERT_TRUE(h.run(status));
  EXPECT_EQ(status.baseUrl.text(), "https://registry.example");
  EXPECT_EQ(status.authBaseUrl.text(), h.server.url());
  EXPECT_TRUE(h.out.str().starts_with("https://registry.example\n✓ Logged in (")) << h.out.str();

  h.out.str("");
  LogoutCommand logout(h.env);
  ASSERT_TRUE(h.run(logout));
  EXPECT_EQ(h.out.str(), "✓ Logged out of https://registry.example\n");
  // After logout the credentials file is gone.
  EXPECT_FALSE(platform::statPath(h.file()));
}

TEST(LogoutCommand, TwiceGivesTheNotLoggedInLineAndExitOne) {
  Harness h;
  h.store(h.aged(minutes(3)));
  LogoutCommand first(h.env);
  ASSERT_TRUE(h.run(first));
  EXPECT_EQ(h.out.str(), "✓ Logged out of " + h.server.url() + "\n");
  EXPECT_TRUE(h.exits.empty());

  h.out.str("");
  LogoutCommand second(h.env);
  ASSERT_TRUE(h.run(second));
  EXPECT_EQ(h.out.str(),
            "✗ Not logged in to " + h.server.url() + ". Run `velmor-registry auth login` to authenticate.\n");
  EXPECT_EQ(h.exits, std::vector<int>{1});
  // Neither logout sends any request to the server.
  EXPECT_TRUE(h.server.requests().empty());
}

TEST(LogoutCommand, DeletionFailureIsReturned) {
  Harness h;
  h.store(h.aged(minutes(3)));
  ASSERT_TRUE(platform::mkdirAll(h.registryDir(), 0700));
  // Holding the lock makes deletion fail with "lock is already in use"; nothing is printed and no
  // exit is recorded.
  auto held = platform::acquire(h.registryDir(), "credentials", "credentials.json");
  ASSERT_TRUE(held);
  LogoutCommand cmd(h.env);
  auto st = h.run(cmd);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("failed to log out of the Registry: failed to lock credentials file " +
                                               h.file() + ": lock is already in use"))
      << st.error().message();
  EXPECT_EQ(h.out.str(), "");
  EXPECT_TRUE(h.exits.empty());
}

TEST(AuthCommands, ConfigFailureIsAHookError) {
  Harness h;
  h.env.loadConfig = [](const std::string& dir) -> core::Result<cfg::Config> {
    // A failing loadConfig makes afterApply return a prefixed error and leaves resolver null for
    // every command.
    return core::fail(core::errorf("neither config.yaml nor config.yml exists in the {} folder", dir));
  };
  LoginCommand login(h.env);
  StatusCommand status(h.env);
  LogoutCommand logout(h.env);
  // Base-class pointers let one loop drive the hooks of all three commands.
  for (AuthCommandBase* cmd : std::initializer_list<AuthCommandBase*>{&login, &status, &logout}) {
    ASSERT_TRUE(cmd->beforeReset());
    auto st = cmd->afterApply({});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "failed to load config options: neither config.yaml nor config.yml exists in the " +
                                        h.registryDir() + " folder");
    EXPECT_EQ(cmd->resolver, nullptr);
  }
  EXPECT_EQ(h.out.str(), "");
}

TEST(AuthCommands, BeforeResetTakesTheHomeFolderFromTheEnv) {
  Harness h;
  StatusCommand cmd(h.env);
  ASSERT_TRUE(cmd.beforeReset());
  // beforeReset stores whatever the Env's homeDir hook returns.
  EXPECT_EQ(cmd.userHomeDir, h.home.path());

  // A failing homeDir hook becomes an error from beforeReset, prefixed with the home-directory
  // context.
  h.env.homeDir = []() -> core::Result<std::string> { return core::fail(core::Error("$HOME is not defined")); };
  LogoutCommand without(h.env);
  auto st = without.beforeReset();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "could not locate user home directory: $HOME is not defined");
}

}  // namespace
}  // namespace vr::auth

// `auth login`, `auth status` and `auth logout` with the built program against
// the dev registry: the whole device flow (Enter on standard input, a fake
// xdg-open on PATH), the credentials file and the real keyring.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>

#include "auth/stored_tokens.hpp"
#include "platform/file.hpp"
#include "platform/keyring.hpp"
#include "support/dev_registry.hpp"
#include "support/testutil.hpp"
#include "unit/creds/keyring_env.hpp"

namespace vr::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The whole second line that `auth status` prints after the registry URL when no tokens are found.
// Tests compare it exactly, so a change to this wording in the program must be made here as well.
const std::string kNotLoggedIn = "✗ Not logged in. Run `velmor-registry auth login` to authenticate.\n";

// A temporary HOME with a config for the dev registry, a fake xdg-open that
// records the URL it was given and, like the real one on a machine without a
// browser, complains on its standard output and error, and every output the
// program produced. The program runs with a display unless a test unsets it.
class AuthE2E {
 public:
  // The default knobs set a polling interval of 0, so the program polls without waiting, and one
  // pending answer, so the second token request brings the tokens. That is why the login helper
  // expects exactly two token requests. fixtures_ is declared before dev_, so it is built first
  // and its path is ready when dev_ takes it.
  explicit AuthE2E(bool fileOnly, const nlohmann::json& knobs = {{"interval", 0}, {"pending", 1}})
      : fixtures_(), dev_(fixtures_.path(), knobs) {
    // The file_only setting decides where the login stores its tokens: true for the credentials
    // file, false for the OS keyring.
    writeFile(home_.sub(".velmor-registry/config.yaml"),
              "registry:\n  base_url: " + dev_.url() +
                  "\nlocal:\n  credentials:\n    file_only: " + (fileOnly ? "true" : "false") + "\n");
    // Every fixture starts with an opener that exits 0. A test that needs a failing opener calls
    // fakeXdgOpen again, which overwrites the script.
    fakeXdgOpen(0);
  }
  // The destructor runs after the test body, while dev_ is still alive. It checks every result
  // that vr() recorded against every token the dev registry issued.
  ~AuthE2E() {
    // Nothing the program printed may contain a token or device code it was given.
    for (const std::string& token : dev_.issuedTokens())
      for (const RunResult& r : outputs_) {
        // Both streams are checked, because the program's tokens could leak through either of
        // them.
        EXPECT_THAT(r.out, ::testing::Not(HasSubstr(token)));
        EXPECT_THAT(r.err, ::testing::Not(HasSubstr(token)));
      }
    (void)platform::keyringDelete(service(), "velmor-registry-cli");
  }

  // The script appends "$#:$1" (the argument count and the first argument) to the opened file, so
  // one call with the device URL reads "1:<url>/device". Its "not found" lines on both streams let
  // tests check that the opener's noise is hidden from the user. Its exit status lets tests make
  // the opening fail.
  void fakeXdgOpen(int status) {
    writeFile(home_.sub("bin/xdg-open"),
              "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> \"" + home_.sub("opened") +
                  "\"\necho 'www-browser: not found'\necho '/usr/bin/xdg-open: 882: links2: not found' >&2\nexit " +
                  std::to_string(status) + "\n");
    // The script must be executable for the PATH lookup to pick it up ahead of the system opener.
    EXPECT_TRUE(platform::chmodPath(home_.sub("bin/xdg-open"), 0755));
  }

  // The fake bin folder goes first on PATH; when PATH is unset, /usr/bin:/bin follows it. DISPLAY
  // defaults to :0 unless the test lists it in unsetEnv, and emplace keeps any DISPLAY the test
  // set itself. Standard input defaults to one newline, which answers the Enter prompt. Each
  // result is kept for the destructor's token check.
  RunResult vr(const std::vector<std::string>& args, RunOptions opts = {}) {
    opts.env["PATH"] = home_.sub("bin") + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    if (std::find(opts.unsetEnv.begin(), opts.unsetEnv.end(), "DISPLAY") == opts.unsetEnv.end())
      opts.env.emplace("DISPLAY", ":0");
    if (opts.stdinData.empty()) opts.stdinData = "\n";
    RunResult r = runVr(home_.path(), args, opts);
    outputs_.push_back(r);
    return r;
  }

  // The keyring service name, which is also the key of the record in the credentials file. It is
  // "velmor-registry:" followed by the dev registry URL.
  std::string service() const { return "velmor-registry:" + dev_.url(); }
  std::string registryDir() const { return home_.sub(".velmor-registry"); }
  std::string credentialsFile() const { return home_.sub(".velmor-registry/credentials.json"); }
  std::string opened() const { return readFile(home_.sub("opened")); }
  const DevRegistry& dev() const { return dev_; }
  // Reads the dev registry's per-endpoint request counters. An endpoint that was never called
  // counts as 0.
  long requests(const std::string& endpoint) const {
    auto stats = dev_.stats();
    return stats["requests"].value(endpoint, 0L);
  }

 private:
  TempDir home_;
  TempDir fixtures_;
  DevRegistry dev_;
  // Every result returned by vr(), in the order of the calls. Runs made with runVr directly are
  // not included.
  std::vector<RunResult> outputs_;
};

// Runs one complete device-flow login and checks its whole output. The code has the form XXXX-XXXX
// in uppercase hex, and "✓ Logged in" follows the Enter prompt on the same line.
void expectLoginThroughTheDeviceFlow(AuthE2E& t) {
  auto login = t.vr({"auth", "login"});
  EXPECT_EQ(login.exitCode, 0) << login.err;
  EXPECT_EQ(login.err, "");
  EXPECT_THAT(login.out, MatchesRegex("First, copy your one-time code: [0-9A-F]{4}-[0-9A-F]{4}\n"
                                      "Then press \\[Enter\\] to continue in the web browser\\.\\.\\. ✓ Logged in\n"));
  // The opener was called once, with exactly one argument: the device page of the dev registry.
  EXPECT_EQ(t.opened(), "1:" + t.dev().url() + "/device\n");
  EXPECT_EQ(t.requests("device_code"), 1);
  EXPECT_EQ(t.requests("token"), 2);  // one pending answer, then the tokens
  // Device code, access and refresh token: what the output checks look for.
  EXPECT_GE(t.dev().issuedTokens().size(), 3u);
}

// A file-only login followed by status, a repeated login, logout and a repeated logout.
TEST(AuthE2E, FileOnlyLoginStatusLogout) {
  AuthE2E t(true);
  expectLoginThroughTheDeviceFlow(t);
  auto info = platform::statPath(t.credentialsFile());
  ASSERT_TRUE(info);
  // The credentials file must be readable and writable by its owner only.
  EXPECT_EQ(info->mode, 0600u);
  // The file is a JSON object keyed by the service name. Its value is the token record encoded as
  // a JSON string, so the record's own quotes appear escaped.
  EXPECT_THAT(readFile(t.credentialsFile()), StartsWith("{\"" + t.service() + "\":\"{\\\"last_update\\\":"));

  auto status = t.vr({"auth", "status"});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_EQ(status.out, t.dev().url() + "\n✓ Logged in (" + t.credentialsFile() + ")\n- Token scopes: 'skills-read'\n");
  EXPECT_EQ(status.err, "");

  // Logged in already: no prompt and no request.
  auto again = t.vr({"auth", "login"});
  EXPECT_EQ(again.exitCode, 0);
  // A second login while the stored tokens are still current prints only the result line. The
  // unchanged counters show that it sent no request.
  EXPECT_EQ(again.out, "✓ Logged in\n");
  EXPECT_EQ(t.requests("device_code"), 1);
  EXPECT_EQ(t.requests("token"), 2);

  auto logout = t.vr({"auth", "logout"});
  EXPECT_EQ(logout.exitCode, 0);
  EXPECT_EQ(logout.out, "✓ Logged out of " + t.dev().url() + "\n");
  // Logout removes the credentials file itself, not only the entry inside it.
  EXPECT_FALSE(platform::statPath(t.credentialsFile()));

  auto twice = t.vr({"auth", "logout"});
  // Logging out with no stored tokens exits with 1. The message goes to standard output, and
  // standard error stays empty.
  EXPECT_EQ(twice.exitCode, 1);
  EXPECT_EQ(twice.out, "✗ Not logged in to " + t.dev().url() + ". Run `velmor-registry auth login` to authenticate.\n");
  EXPECT_EQ(twice.err, "");
}

TEST(AuthE2E, StaleTokensAreRefreshedByStatus) {
  AuthE2E t(true);
  expectLoginThroughTheDeviceFlow(t);
  // Age the stored record by two hours.
  auto members = nlohmann::json::parse(readFile(t.credentialsFile()));
  // The record is a string inside the object and must be decoded. lastUpdate is optional and is
  // dereferenced below, so a login is expected to set it.
  auto tokens = auth::decodeStoredTokens(members[t.service()].get<std::string>());
  ASSERT_TRUE(tokens);
  tokens->lastUpdate = *tokens->lastUpdate - std::chrono::hours(2);
  members[t.service()] = auth::encodeStoredTokens(*tokens).value();
  writeFile(t.credentialsFile(), members.dump());

  auto status = t.vr({"auth", "status"});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_THAT(status.out, HasSubstr("✓ Logged in ("));
  // Two token requests came from the login and one from the refresh that status made for the aged
  // record.
  EXPECT_EQ(t.requests("token"), 3);
  auto refreshed =
      auth::decodeStoredTokens(nlohmann::json::parse(readFile(t.credentialsFile()))[t.service()].get<std::string>());
  ASSERT_TRUE(refreshed);
  EXPECT_NE(refreshed->accessToken, tokens->accessToken);
  // The aged record dates from about two hours ago. A refresh stamps the current time, which is
  // more than an hour later.
  EXPECT_GT(*refreshed->lastUpdate, *tokens->lastUpdate + std::chrono::hours(1));

  // A refresh the Registry refuses means not logged in.
  t.dev().setKnobs({{"refresh_disabled", true}});
  // A copy of the refreshed record, aged again so that status has to refresh a second time, which
  // the registry now refuses.
  auto old = *refreshed;
  old.lastUpdate = *old.lastUpdate - std::chrono::hours(2);
  // members still holds the object parsed above, whose only key is this service, so dumping it
  // rewrites the whole file.
  members[t.service()] = auth::encodeStoredTokens(old).value();
  writeFile(t.credentialsFile(), members.dump());
  auto refused = t.vr({"auth", "status"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, t.dev().url() + "\n" + kNotLoggedIn);
  EXPECT_EQ(refused.err, "");
}

// The same cycle as the file-only test, but with the OS keyring as the store.
TEST(AuthE2E, KeyringLoginStatusLogout) {
  VR_REQUIRE_SECRET_SERVICE();
  AuthE2E t(false);
  expectLoginThroughTheDeviceFlow(t);
  EXPECT_FALSE(platform::statPath(t.credentialsFile()));
  auto entry = platform::keyringGet(t.service(), "velmor-registry-cli");
  ASSERT_TRUE(entry) << entry.error().message();
  // Unlike the file, the keyring holds the bare record, starting with its last_update field rather
  // than with a service key.
  EXPECT_THAT(*entry, StartsWith("{\"last_update\":\""));

  auto status = t.vr({"auth", "status"});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_EQ(status.out, t.dev().url() + "\n✓ Logged in (keyring)\n- Token scopes: 'skills-read'\n");

  auto logout = t.vr({"auth", "logout"});
  EXPECT_EQ(logout.exitCode, 0) << logout.err;
  EXPECT_EQ(logout.out, "✓ Logged out of " + t.dev().url() + "\n");
  // After logout the keyring lookup fails because the entry is gone.
  EXPECT_FALSE(platform::keyringGet(t.service(), "velmor-registry-cli"));

  auto after = t.vr({"auth", "status"});
  EXPECT_EQ(after.exitCode, 1);
  EXPECT_EQ(after.out, t.dev().url() + "\n" + kNotLoggedIn);
  auto twice = t.vr({"auth", "logout"});
  EXPECT_EQ(twice.exitCode, 1);
  EXPECT_EQ(twice.err, "");
}

TEST(AuthE2E, StatusWhenNotLoggedInPrintsTwoLines) {
  AuthE2E t(true);
  auto status = t.vr({"auth", "status"});
  EXPECT_EQ(status.exitCode, 1);
  EXPECT_EQ(status.out, t.dev().url() + "\n" + kNotLoggedIn);
  EXPECT_EQ(status.err, "");
}

// A session bus address that leads nowhere and no display: reading the keyring fails. The error
// must name the file_only setting as the way around it.
TEST(AuthE2E, NoSecretServiceNamesTheWayOut) {
  AuthE2E t(false);
  RunOptions opts;
  opts.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/velmor-registry-test-bus";
  opts.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
  auto status = t.vr({"auth", "status"}, opts);
  EXPECT_EQ(status.exitCode, 1);
  EXPECT_EQ(status.out, t.dev().url() + "\n");
  EXPECT_THAT(status.err,
              StartsWith("velmor-registry: error: failed to check Registry authentication status: failed to "
                         "read credentials from OS keyring: service=" +
                         t.service() + " user=velmor-registry-cli: no Secret Service is reachable"));
  EXPECT_THAT(status.err, HasSubstr("local.credentials.file_only: true"));
}

// The login counts only when the tokens were stored: a folder that cannot
// take the credentials file (here its lock folder is a file, which stops root
// as well) fails the login with the store's error as the one error line.
TEST(AuthE2E, LoginThatCannotStoreTheTokensFails) {
  AuthE2E t(true);
  // A plain file where the lock folder should be.
  writeFile(t.registryDir() + "/locks", "not a folder");
  auto login = t.vr({"auth", "login"});
  EXPECT_EQ(login.exitCode, 1);
  EXPECT_THAT(login.out, ::testing::Not(HasSubstr("Logged in")));
  // The prompt was printed, so the device flow ran, and the failure came only when the tokens were
  // stored.
  EXPECT_THAT(login.out, StartsWith("First, copy your one-time code: "));
  EXPECT_THAT(login.err, StartsWith("velmor-registry: error: failed to log in to the Registry: failed to write "
                                    "credentials: path=" +
                                    t.credentialsFile() + ": failed to lock credentials file "));
  // Exactly one newline on standard error means a single error line.
  EXPECT_EQ(std::count(login.err.begin(), login.err.end(), '\n'), 1) << login.err;
  EXPECT_FALSE(platform::statPath(t.credentialsFile()));

  auto status = t.vr({"auth", "status"});
  EXPECT_EQ(status.exitCode, 1);
  EXPECT_EQ(status.out, t.dev().url() + "\n" + kNotLoggedIn);
}

// Without a Secret Service the login names the config file and the lines to
// paste into it; pasted as printed, they make the next login work.
TEST(AuthE2E, HeadlessLoginHintCanBePastedIntoTheConfigFile) {
  AuthE2E t(false);
  const std::string config = t.registryDir() + "/config.yaml";
  // Rewrites the config without a local section, as a user might have it, while keeping a comment
  // line that the paste must leave valid.
  writeFile(config, "# my settings\nregistry:\n  base_url: " + t.dev().url() + "\n");
  RunOptions opts;
  opts.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/velmor-registry-test-bus";
  auto login = t.vr({"auth", "login"}, opts);
  EXPECT_EQ(login.exitCode, 1);
  // Nothing reaches standard output, so the keyring failure is found before the device flow
  // starts.
  EXPECT_EQ(login.out, "");
  // The lines exactly as the hint prints them, with four-space indentation.
  const std::string yaml = "local:\n    credentials:\n        file_only: true\n";
  const std::string hint =
      "No keyring can be used on this machine (no desktop session, or a login over SSH). To keep "
      "the tokens in " +
      t.credentialsFile() +
      " (readable by you only) instead, add these lines "
      "to " +
      config +
      " (inside its `local:` section if it has one), then run `velmor-registry "
      "auth login` again:\n\n" +
      yaml + "\n";
  EXPECT_THAT(login.err, StartsWith(hint +
                                    "velmor-registry: error: failed to log in to the Registry: failed to read "
                                    "credentials from OS keyring: service=" +
                                    t.service()));
  // After the hint, the first newline is the last character, so the error is one line.
  EXPECT_EQ(login.err.substr(hint.size()).find('\n'), login.err.size() - hint.size() - 1) << "one error line";

  // Appending the printed lines verbatim gives a valid config with file_only set, so the next
  // login stores to the file.
  writeFile(config, readFile(config) + yaml);
  auto again = t.vr({"auth", "login"}, opts);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("✓ Logged in\n"));
  EXPECT_TRUE(platform::statPath(t.credentialsFile()));
}

// With a display the opener runs, but its complaints never reach the user;
// without one it is not started at all and the URL is shown at once.
TEST(AuthE2E, BrowserOpenerIsQuietAndNeedsADisplay) {
  struct Case {
    std::vector<std::string> unset;
    std::map<std::string, std::string> env;
    bool opened;
  };
  // Cases: an X11 display; Wayland only; neither; and a WAYLAND_DISPLAY that is set but empty,
  // which counts as no display.
  const std::vector<Case> cases = {
      {{}, {{"DISPLAY", ":0"}}, true},
      {{"DISPLAY"}, {{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{"DISPLAY", "WAYLAND_DISPLAY"}, {}, false},
      {{"DISPLAY"}, {{"WAYLAND_DISPLAY", ""}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opened ? "with a display" : "without a display");
    AuthE2E t(true);
    RunOptions opts;
    opts.unsetEnv = c.unset;
    // opts.env is replaced. vr() adds DISPLAY=:0 only where DISPLAY is not in unset, so each
    // case's display variables are exactly the ones listed here.
    opts.env = c.env;
    auto login = t.vr({"auth", "login"}, opts);
    EXPECT_EQ(login.exitCode, 0) << login.err;
    EXPECT_EQ(login.err, "");
    // The fake opener's "not found" noise must not be passed on to the user.
    EXPECT_THAT(login.out, ::testing::Not(HasSubstr("not found")));
    EXPECT_EQ(t.opened(), c.opened ? "1:" + t.dev().url() + "/device\n" : "");
    const std::string fallback = "\nCould not open a browser automatically.\nOpen " + t.dev().url() +
                                 "/device in a browser and enter the code above. Waiting for authorization...\n";
    // The fallback text appears exactly when the opener was not started.
    EXPECT_EQ(login.out.find(fallback) != std::string::npos, !c.opened) << login.out;
    EXPECT_THAT(login.out, ::testing::EndsWith("✓ Logged in\n"));
  }
}

TEST(AuthE2E, BrowserThatCannotOpenTellsWhereToGo) {
  AuthE2E t(true);
  // An opener exiting with 3 counts as a failure. The fallback follows the Enter prompt's "... "
  // on the same line.
  t.fakeXdgOpen(3);
  auto login = t.vr({"auth", "login"});
  EXPECT_EQ(login.exitCode, 0) << login.err;
  EXPECT_THAT(login.out, HasSubstr("... \nCould not open a browser automatically.\nOpen " + t.dev().url() +
                                   "/device in a browser and enter the code above. Waiting for authorization...\n"
                                   "✓ Logged in\n"));
}

// Text of the device-code and token answers reaches the terminal escaped:
// the code to copy, the address to open by hand, the OAuth error.
TEST(AuthE2E, ServerTextInTheLoginIsEscaped) {
  // escaped is how the program must print hostile: each control character turned into a backslash
  // escape, printable text unchanged.
  const std::string hostile =
      "\x1b[2J\x1b]8;;https://evil.example/\x07"
      "click\x1b]8;;\x07\r✓ Logged in";
  const std::string escaped = "\\x1b[2J\\x1b]8;;https://evil.example/\\aclick\\x1b]8;;\\a\\r✓ Logged in";
  TempDir fixtures;
  // This instance exists only to supply a URL for verification_uri. The expected Open line uses
  // probe.url() because that text comes from the raw answer.
  DevRegistry probe(fixtures.path());
  std::string verification = probe.url() + "/device\x1b]8;;x\x07";
  nlohmann::json code = {{"device_code", "dc-hostile"},
                         {"user_code", "AB\x1b[2JCD"},
                         {"verification_uri", verification},
                         {"interval", 0},
                         {"expires_in", 300}};
  // The device-code answer is replaced with the raw body above. Each token request gets a 400 with
  // an OAuth error whose fields contain control characters.
  AuthE2E t(true,
            {{"raw_body", {{"device_code", code.dump()}}},
             {"status", {{"token", 400}}},
             {"status_body",
              {{"token", nlohmann::json{{"error", "access_denied\x1b[1A"}, {"error_description", hostile}}.dump()}}}});
  // A failing opener makes the program print the Open line, which carries the verification URI.
  t.fakeXdgOpen(3);
  auto login = t.vr({"auth", "login"});
  EXPECT_EQ(login.exitCode, 1);
  // npos means no unescaped control character was found anywhere in the stream.
  EXPECT_EQ(rawControlAt(login.out), std::string::npos) << login.out;
  EXPECT_EQ(rawControlAt(login.err), std::string::npos) << login.err;
  EXPECT_THAT(login.out, HasSubstr("First, copy your one-time code: AB\\x1b[2JCD\n"));
  EXPECT_THAT(login.out, HasSubstr("\nOpen " + probe.url() + "/device\\x1b]8;;x\\a in a browser"));
  EXPECT_EQ(login.err,
            "velmor-registry: error: failed to log in to the Registry: failed to complete OAuth device "
            "flow: " +
                escaped + " (access_denied\\x1b[1A)\n");
}

TEST(AuthE2E, RegistryWithoutDeviceFlow) {
  AuthE2E t(true, {{"device_flow_disabled", true}});
  auto login = t.vr({"auth", "login"});
  EXPECT_EQ(login.exitCode, 1);
  EXPECT_EQ(login.out, "");
  EXPECT_EQ(login.err,
            "velmor-registry: error: failed to log in to the Registry: failed to complete OAuth device flow: device "
            "flow not supported\n");
}

TEST(AuthE2E, MalformedTokenAnswerFailsWithoutShowingIt) {
  // The token answer arrives malformed. The program must fail on decoding and never echo the body.
  AuthE2E t(true, {{"interval", 0}, {"malformed", {"token"}}});
  auto login = t.vr({"auth", "login"});
  EXPECT_EQ(login.exitCode, 1);
  EXPECT_THAT(login.err, StartsWith("velmor-registry: error: failed to log in to the Registry: failed to complete "
                                    "OAuth device flow: failed to decode JSON response: "));
  EXPECT_FALSE(platform::statPath(t.credentialsFile()));
  // The tokens were issued (and are looked for in the output) even though the
  // answer carrying them was cut.
  EXPECT_GE(t.dev().issuedTokens().size(), 3u);
}

// No AuthE2E fixture is used, so HOME is empty and holds no config at all. The usage is printed
// before the error, and the exit status is 1.
TEST(AuthE2E, MissingConfigIsAHookError) {
  TempDir home;
  auto r = runVr(home.path(), {"auth", "status"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.out, StartsWith("Usage: velmor-registry auth status"));
  EXPECT_EQ(r.err,
            "velmor-registry: error: failed to load config options: neither config.yaml nor config.yml exists "
            "in the " +
                home.sub(".velmor-registry") + " folder\n");
}

// The one test that waits for the real 5-second limit of an exchange.
TEST(AuthE2E, RegistryThatNeverAnswersFailsAfterTheTimeLimit) {
  // An 8000 ms delay on the device-code request runs past the 5-second limit.
  AuthE2E t(true, {{"latency_ms", {{"device_code", 8000}}}});
  auto login = t.vr({"auth", "login"});
  EXPECT_EQ(login.exitCode, 1);
  EXPECT_THAT(login.err, StartsWith("velmor-registry: error: failed to log in to the Registry: failed to complete "
                                    "OAuth device flow: "));
  // No code arrived, so nothing was printed on standard output.
  EXPECT_EQ(login.out, "");
}

}  // namespace
}  // namespace vr::test

// `auth login`, `status` and `logout` of velmor-registry.exe under Wine
// against the dev registry: the device flow with a stand-in cmd.exe as the
// browser opener, the tokens in the Credential Manager (the default) or in
// credentials.json (file_only), and the Credential Manager's limits through
// the program (their table is in unit_platform_win and unit_creds_win).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/dev_registry.hpp"
#include "windows/e2e/wine_support.hpp"

namespace vr::test::wine {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

const std::string kNotLoggedIn = "✗ Not logged in. Run `velmor-registry auth login` to authenticate.\n";

// A home with a configuration for the dev registry, and a folder holding the
// test's cmd.exe (tests/windows/support/fake_cmd_main.cpp), which records
// how it was started.
class WineAuth : public ::testing::Test {
 protected:
  // `knobs` for the dev registry; `portDigits`, when not 0, writes the port
  // of auth_base_url with leading zeros to that many digits (the same
  // server, a longer URL).
  void start(bool fileOnly, const nlohmann::json& knobs = {{"interval", 0}, {"pending", 1}}, size_t portDigits = 0) {
    dev_ = std::make_unique<DevRegistry>(fixtures_.path(), knobs);
    const std::string port = std::to_string(dev_->port());
    authUrl_ = dev_->url();
    if (portDigits > port.size()) authUrl_ = "http://127.0.0.1:" + std::string(portDigits - port.size(), '0') + port;
    configure(fileOnly);
    fs::create_directories(tools_.sub("bin"));
    fs::copy_file(fs::path(windowsProgram()).parent_path() / "fake_cmd_win.exe", tools_.sub("bin/cmd.exe"));
  }

  void configure(bool fileOnly) {
    writeFile(home_.sub(".velmor-registry/config.yaml"),
              "registry:\n  base_url: " + dev_->url() + "\n  auth_base_url: " + authUrl_ +
                  "\nlocal:\n  credentials:\n    file_only: " + (fileOnly ? "true" : "false") + "\n");
  }

  RunResult vr(const std::vector<std::string>& args) {
    RunOptions opts;
    opts.stdinData = "\n";
    // Wine puts WINEPATH in front of the search path of Windows programs.
    opts.env["WINEPATH"] = windowsPath(tools_.sub("bin"));
    opts.env["VR_FAKE_CMD_LOG"] = windowsPath(tools_.sub("cmd.log"));
    RunResult r = runExe(args, opts);
    for (const std::string& token : dev_->issuedTokens()) {
      EXPECT_THAT(r.out, ::testing::Not(HasSubstr(token)));
      EXPECT_THAT(r.err, ::testing::Not(HasSubstr(token)));
    }
    return r;
  }

  void expectLogin() {
    RunResult login = vr({"auth", "login"});
    ASSERT_EQ(login.exitCode, 0) << login.err;
    EXPECT_EQ(login.err, "");
    EXPECT_THAT(login.out, MatchesRegex("First, copy your one-time code: [0-9A-F]{4}-[0-9A-F]{4}\n"
                                        "Then press \\[Enter\\] to continue in the web browser\\.\\.\\. fake cmd "
                                        "was here\n✓ Logged in\n"));
    // cmd.exe from the search path, started hidden with `/c start <url>`.
    EXPECT_EQ(readFile(tools_.sub("cmd.log")), "program=" + windowsPath(tools_.sub("bin")) +
                                                   "\\cmd.exe\nline=cmd /c start " + dev_->url() +
                                                   "/device\nwindow=hidden\n");
  }

  std::string service() const { return "velmor-registry:" + authUrl_; }
  std::string credentialsFile() const { return home_.sub(".velmor-registry/credentials.json"); }

  Home home_;
  TempDir tools_;
  TempDir fixtures_;
  std::unique_ptr<DevRegistry> dev_;
  std::string authUrl_;
};

TEST_F(WineAuth, CredentialManagerLoginStatusLogout) {
  start(false);
  expectLogin();
  EXPECT_FALSE(fs::exists(credentialsFile()));

  RunResult status = vr({"auth", "status"});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_EQ(status.out, dev_->url() + "\n✓ Logged in (keyring)\n- Token scopes: 'skills-read'\n");

  RunResult logout = vr({"auth", "logout"});
  EXPECT_EQ(logout.exitCode, 0) << logout.err;
  EXPECT_EQ(logout.out, "✓ Logged out of " + dev_->url() + "\n");

  RunResult after = vr({"auth", "status"});
  EXPECT_EQ(after.exitCode, 1);
  EXPECT_EQ(after.out, dev_->url() + "\n" + kNotLoggedIn);
  RunResult twice = vr({"auth", "logout"});
  EXPECT_EQ(twice.exitCode, 1);
  EXPECT_EQ(twice.err, "");
}

TEST_F(WineAuth, FileOnlyLoginStatusLogout) {
  start(true);
  expectLogin();
  EXPECT_THAT(readFile(credentialsFile()), ::testing::StartsWith("{\"" + service() + "\":\"{\\\"last_update\\\":"));

  RunResult status = vr({"auth", "status"});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_EQ(status.out, dev_->url() + "\n✓ Logged in (" + Home::windowsSub(".velmor-registry/credentials.json") +
                            ")\n- Token scopes: 'skills-read'\n");

  RunResult logout = vr({"auth", "logout"});
  EXPECT_EQ(logout.exitCode, 0) << logout.err;
  EXPECT_FALSE(fs::exists(credentialsFile()));
  RunResult after = vr({"auth", "status"});
  EXPECT_EQ(after.exitCode, 1);
  EXPECT_EQ(after.out, dev_->url() + "\n" + kNotLoggedIn);
}

// The Credential Manager takes a blob of at most 2560 bytes and a target
// below 512 bytes (Wine takes more: the program checks before the call). A
// login past either limit fails with the write error and stores nothing;
// with file_only the same tokens go to credentials.json.
TEST_F(WineAuth, CredentialManagerLimitsRefuseTheLoginAndFileOnlyTakesIt) {
  struct Case {
    std::string what;
    nlohmann::json knobs;
    size_t portDigits;
  };
  // "velmor-registry:http://127.0.0.1:" is 33 bytes: a port of 479 digits
  // makes a service of exactly 512 bytes.
  const std::vector<Case> cases = {
      {"token JSON past 2560 bytes", {{"interval", 0}, {"access_token_bytes", 2600}}, 0},
      {"service of 512 bytes", {{"interval", 0}}, 479},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home_.sub(".velmor-registry"));
    fs::remove_all(tools_.path());
    start(false, c.knobs, c.portDigits);
    if (c.portDigits != 0) {
      ASSERT_EQ(service().size(), 512u);
    }
    RunResult login = vr({"auth", "login"});
    EXPECT_EQ(login.exitCode, 1);
    EXPECT_THAT(login.out, HasSubstr("Then press [Enter] to continue in the web browser... fake cmd was here\n"));
    EXPECT_THAT(login.err,
                MatchesRegex("velmor-registry: error: .*failed to write credentials: service=" +
                             std::string(c.portDigits != 0 ? "velmor-registry:http://127[.]0[.]0[.]1:0+" : "") +
                             ".* user=velmor-registry-cli: data passed to Set was too big\n"));
    EXPECT_EQ(login.err.find("dev-at-"), std::string::npos);
    EXPECT_FALSE(fs::exists(credentialsFile()));
    RunResult status = vr({"auth", "status"});
    EXPECT_EQ(status.exitCode, 1) << status.err;
    EXPECT_EQ(status.out, dev_->url() + "\n" + kNotLoggedIn);

    configure(true);
    RunResult fileOnly = vr({"auth", "login"});
    EXPECT_EQ(fileOnly.exitCode, 0) << fileOnly.err;
    EXPECT_THAT(fileOnly.out, HasSubstr("✓ Logged in\n"));
    EXPECT_THAT(readFile(credentialsFile()), StartsWith("{\"" + service() + "\":\"{\\\"last_update\\\":"));
    RunResult after = vr({"auth", "status"});
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_THAT(after.out, HasSubstr("✓ Logged in (" + Home::windowsSub(".velmor-registry/credentials.json") + ")\n"));
  }
}

// A cmd.exe in the current folder is never run: only the absolute folders of
// the search path are looked in (where the test's other cmd.exe is, so no
// real browser is ever started).
TEST_F(WineAuth, CmdInTheCurrentFolderIsNotRun) {
  start(true);
  fs::create_directories(tools_.sub("cwd"));
  fs::copy_file(tools_.sub("bin/cmd.exe"), tools_.sub("cwd/cmd.exe"));
  RunOptions opts;
  opts.stdinData = "\n";
  opts.cwd = tools_.sub("cwd");
  opts.env["WINEPATH"] = windowsPath(tools_.sub("bin"));
  opts.env["VR_FAKE_CMD_LOG"] = windowsPath(tools_.sub("cmd.log"));
  RunResult login = runExe({"auth", "login"}, opts);
  EXPECT_EQ(login.exitCode, 0) << login.err;
  EXPECT_THAT(login.out, HasSubstr("✓ Logged in\n"));
  EXPECT_THAT(readFile(tools_.sub("cmd.log")),
              ::testing::StartsWith("program=" + windowsPath(tools_.sub("bin")) + "\\cmd.exe\n"));
}

}  // namespace
}  // namespace vr::test::wine

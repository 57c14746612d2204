// The program's root in-process: the exit statuses of failed runs, the real
// environment, and whole command lines run against a test Env.
#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/env.hpp"
#include "cli/help.hpp"
#include "completion/scripts.hpp"
#include "core/version.hpp"
#include "platform/signals.hpp"
#include "platform/signals_testing.hpp"
#include "support/testutil.hpp"

namespace vr::app {
namespace {

using ::testing::HasSubstr;

// A run stopped by a signal prints its own line, without the error prefix,
// and exits with the shell's status for the signal that came first; a quiet
// exit prints nothing and gives 1; anything else is left to the error line.
TEST(RunFailureStatus, MapsInterruptionsAndQuietExits) {
  struct Case {
    const char* name;
    const core::ErrorId* id;
    int signal;
    std::optional<int> status;
    std::string err;
  };
  const Case cases[] = {
      {"SIGINT", &platform::kErrInterrupted, SIGINT, 130, "interrupted: nothing was changed\n"},
      {"SIGTERM", &platform::kErrInterrupted, SIGTERM, 143, "interrupted: nothing was changed\n"},
      {"quiet exit", &commands::kErrQuietExit, 0, 1, ""},
      {"plain error", nullptr, 0, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Error e("interrupted: nothing was changed");
    if (c.id) e.addId(*c.id);
    core::StringOutput err;
    platform::setInterruptedForTest(c.signal);
    auto status = runFailureStatus(e, err);
    platform::setInterruptedForTest(0);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(err.str(), c.err);
  }
}

TEST(SystemEnv, EveryCollaboratorIsSet) {
  const commands::Env env = systemEnv();
  EXPECT_NE(env.out, nullptr);
  EXPECT_NE(env.err, nullptr);
  EXPECT_NE(env.in, nullptr);
  EXPECT_TRUE(env.writeOut);
  EXPECT_TRUE(env.homeDir);
  EXPECT_TRUE(env.executablePath);
  EXPECT_TRUE(env.loadConfig);
  EXPECT_TRUE(env.http);
  EXPECT_TRUE(env.clock.wallNow);
  EXPECT_TRUE(env.clock.monotonicNow);
  EXPECT_TRUE(env.clock.sleep);
  EXPECT_TRUE(env.stdinIsTerminal);
  EXPECT_TRUE(env.stderrIsTerminal);
  EXPECT_TRUE(env.openBrowser);
  EXPECT_TRUE(env.newTokenProvider);
  EXPECT_TRUE(env.githubToken);
  // No fetcher of the Env's: `update` makes its own libcurl one.
  EXPECT_EQ(env.releaseFetcher, nullptr);
}

// A test Env: captured streams, a temporary home, the real configuration
// loader, never a terminal.
struct InProcess {
  test::TempDir home;
  core::StringOutput out, err;
  core::StringInput in;
  commands::Env env;

  InProcess() {
    env.out = &out;
    env.err = &err;
    env.in = &in;
    env.homeDir = [this]() -> core::Result<std::string> { return home.path(); };
    env.loadConfig = cfg::load;
    env.stdinIsTerminal = [] { return false; };
    env.stderrIsTerminal = [] { return false; };
  }
  int run(const std::vector<std::string>& args) { return runProgram(args, env); }
};

// The help of the command at `names` below the program's tree.
std::string helpOf(const std::vector<std::string>& names) {
  std::vector<const cli::Node*> path{&commandTree()};
  for (const auto& n : names)
    for (const cli::Node& c : path.back()->children)
      if (c.name == n) path.push_back(&c);
  return cli::helpText(path, kProgramName, kProgramDescription);
}

TEST(RunProgram, EveryByteGoesToTheEnvStreams) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string config;  // config.yaml; empty: none
    int status;
    std::string out, err;
  };
  const std::string noConfig = "neither config.yaml nor config.yml exists in the ";
  const std::vector<Case> cases = {
      {"version", {"-v"}, "", 0, std::string(core::programVersion()) + "\n", ""},
      {"help", {"skills", "--help"}, "", 0, helpOf({"skills"}), ""},
      {"unknown flag",
       {"skills", "show", "--nope"},
       "",
       80,
       helpOf({"skills", "show"}) + "\n",
       "velmor-registry: error: unknown flag --nope\n"},
      {"show",
       {"skills", "show"},
       "registry:\n  base_url: https://reg\nlocal:\n  skills:\n    mode: codex\n",
       0,
       "Skill sync mode: codex\n",
       ""},
      {"completion", {"completion", "bash"}, "", 0, std::string(completion::bashScript()), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InProcess p;
    if (!c.config.empty()) test::writeFile(p.home.sub(".velmor-registry/config.yaml"), c.config);
    EXPECT_EQ(p.run(c.args), c.status);
    EXPECT_EQ(p.out.str(), c.out);
    EXPECT_EQ(p.err.str(), c.err);
  }
}

// `auth status` and `auth logout` without tokens end with status 1 without
// ending the process.
TEST(RunProgram, NotLoggedInIsStatusOneInProcess) {
  const std::string config =
      "registry:\n  base_url: https://reg.example\n  auth_base_url: https://auth.example\n"
      "local:\n  credentials:\n    file_only: true\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"auth", "status"}, "https://reg.example\n✗ Not logged in. Run `velmor-registry auth login` to authenticate.\n"},
      {{"auth", "logout"},
       "✗ Not logged in to https://reg.example. Run `velmor-registry auth login` to authenticate.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    InProcess p;
    test::writeFile(p.home.sub(".velmor-registry/config.yaml"), config);
    EXPECT_EQ(p.run(c.args), 1);
    EXPECT_EQ(p.out.str(), c.out);
    EXPECT_EQ(p.err.str(), "");
  }
  InProcess p;
  test::writeFile(p.home.sub(".velmor-registry/config.yaml"), config);
  EXPECT_EQ(p.run({"auth", "status", "--json"}), 1);
  EXPECT_THAT(p.out.str(), HasSubstr("\"loggedIn\": false"));
  EXPECT_EQ(p.err.str(), "");
}

TEST(RunProgram, AMissingHomeFolderFailsTheCommandsThatNeedIt) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"skills", "sync"}, {"skills", "show"}, {"configure"}, {"auth", "status"}, {"update"}}) {
    SCOPED_TRACE(args[0]);
    InProcess p;
    p.env.homeDir = []() -> core::Result<std::string> { return core::fail(core::Error("$HOME is not defined")); };
    EXPECT_EQ(p.run(args), 1);
    EXPECT_EQ(p.err.str(), "velmor-registry: error: could not locate user home directory: $HOME is not defined\n");
  }
  InProcess p;
  p.env.homeDir = []() -> core::Result<std::string> { return core::fail(core::Error("$HOME is not defined")); };
  EXPECT_EQ(p.run({"completion", "zsh"}), 0);
  EXPECT_EQ(p.out.str(), std::string(completion::zshScript()));
}

}  // namespace
}  // namespace vr::app

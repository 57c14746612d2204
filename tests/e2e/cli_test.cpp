// The command line of the built program: help, version, error lines and exit
// statuses.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/testutil.hpp"

namespace vr::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The last line of the root help. Tests expect one more newline after it.
const std::string kRootHelpEnd = "Run \"velmor-registry <command> --help\" for more information on a command.\n";

TEST(Cli, NoArgumentsPrintsTopLevelHelpAndExpectedCommands) {
  TempDir home;
  auto r = runVr(home.path(), {});
  // 80 is the exit status for command-line errors. It also applies when no command is given.
  EXPECT_EQ(r.exitCode, 80);
  EXPECT_THAT(r.out, StartsWith("Usage: velmor-registry <command> [flags]\n\nVelmor Registry CLI\n"));
  EXPECT_THAT(r.out, EndsWith(kRootHelpEnd + "\n"));
  EXPECT_EQ(r.err,
            "velmor-registry: error: expected one of \"skills\", \"configure\", \"update\", \"auth\", "
            "\"completion\"\n");
}

TEST(Cli, VersionFlagPrintsVersionWithoutReadingTheConfiguration) {
  TempDir home;
  // A configuration that cannot be loaded: the version flag never gets to it.
  writeFile(home.sub(".velmor-registry/config.yaml"), "local: [unclosed\n\t:\n");
  // The version flag is accepted at any level, even before the command. It is also accepted where
  // the rest of the line would fail, as with the tcsh shell.
  const std::vector<std::vector<std::string>> cases = {
      {"-v"},
      {"--version"},
      {"skills", "-v"},
      {"skills", "sync", "--version"},
      {"completion", "-v"},
      {"completion", "tcsh", "-v"},
      {"auth", "status", "-v"},
      {"-v", "update"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto r = runVr(home.path(), args);
    EXPECT_EQ(r.exitCode, 0);
    // The version string is fixed in the test and must match the built program.
    EXPECT_EQ(r.out, "0.10.0\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Cli, VersionAloneTouchesNothingInHome) {
  TempDir home;
  auto r = runVr(home.path(), {"-v"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "0.10.0\n");
  // Printing the version must not create the config folder or any other file in HOME.
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST(Cli, HelpOfEachCommand) {
  TempDir home;
  struct Case {
    std::vector<std::string> args;
    std::string usage;
    std::vector<std::string> lines;
  };
  // Each case gives the first usage line and some lines that must appear in its help.
  const Case cases[] = {
      {{"--help"},
       "Usage: velmor-registry <command> [flags]",
       {"  -h, --help       Show context-sensitive help.", "  -v, --version    Print version and exit.",
        "  skills sync    Sync skills against Velmor Registry service.",
        "  skills show    Show local skills sync settings.",
        "  configure      Interactively configure the CLI, e.g. the Registry base URL.",
        "  auth login     Log in to the Registry.", "  auth status    Show Registry authentication status.",
        "  auth logout    Log out of the Registry.", "  completion     Print a shell completion script to stdout.",
        kRootHelpEnd}},
      {{"skills", "-h"},
       "Usage: velmor-registry skills <command> [flags]",
       {"Manage local skills sync.", "  skills sync    Sync skills against Velmor Registry service."}},
      {{"skills", "sync", "--help"},
       "Usage: velmor-registry skills sync [<project-path>] [flags]",
       {"Sync skills against Velmor Registry service.", "Arguments:", "  [<project-path>]    Project directory",
        "      --mode=STRING    Skills sync mode: claude, codex, or copilot.", "  -i, --interactive    For"}},
      {{"update", "--help"},
       "Usage: velmor-registry update [flags]",
       {"Download and install the latest velmor-registry release, replacing the running", "      --check    "}},
      {{"auth", "--help"}, "Usage: velmor-registry auth <command> [flags]", {"Manage Registry authentication."}},
      {{"auth", "logout", "-h"}, "Usage: velmor-registry auth logout [flags]", {"Log out of the Registry."}},
      {{"configure", "-h"}, "Usage: velmor-registry configure [flags]", {"Interactively configure the CLI"}},
      {{"completion", "--help"},
       "Usage: velmor-registry completion <shell> [flags]",
       {"Print a shell completion script to stdout.",
        "  <shell>    Shell to print a completion script for: bash,zsh,fish,powershell.\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto r = runVr(home.path(), c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, StartsWith(c.usage + "\n\n"));
    for (const auto& line : c.lines) EXPECT_THAT(r.out, HasSubstr(line));
    // Only the root help ends with the hint about per-command help.
    if (c.args.size() > 1) {
      EXPECT_THAT(r.out, ::testing::Not(HasSubstr("for more information on a command")));
    }
  }
}

TEST(Cli, CommandLineErrorsExitWith80AfterTheHelp) {
  TempDir home;
  struct Case {
    std::vector<std::string> args;
    std::string usage;  // first line of the help printed before the error
    std::string message;
  };
  // A flag placed before its command is unknown at the root, as the --mode case shows. Misspelled
  // names get a suggestion, and extra positionals are named.
  const Case cases[] = {
      {{"skills"}, "Usage: velmor-registry skills <command> [flags]", "expected one of \"sync\", \"show\""},
      {{"auth"}, "Usage: velmor-registry auth <command> [flags]", "expected one of \"login\", \"status\", \"logout\""},
      {{"completion"}, "Usage: velmor-registry completion <shell> [flags]", "expected \"<shell>\""},
      {{"completion", "tcsh"},
       "Usage: velmor-registry completion <shell> [flags]",
       "<shell> must be one of \"bash\",\"zsh\",\"fish\",\"powershell\" but got \"tcsh\""},
      {{"update", "--chek"}, "Usage: velmor-registry update [flags]", "unknown flag --chek, did you mean \"--check\"?"},
      {{"--verison"},
       "Usage: velmor-registry <command> [flags]",
       "unknown flag --verison, did you mean \"--version\"?"},
      {{"skills", "sync", "--mod", "codex"},
       "Usage: velmor-registry skills sync [<project-path>] [flags]",
       "unknown flag --mod, did you mean \"--mode\"?"},
      {{"skills", "sync", "--mode"},
       "Usage: velmor-registry skills sync [<project-path>] [flags]",
       "--mode: expected string value but got nothing"},
      {{"update", "--check=perhaps"},
       "Usage: velmor-registry update [flags]",
       "--check: expected true or false but got \"perhaps\""},
      {{"--mode", "codex", "skills", "sync"}, "Usage: velmor-registry <command> [flags]", "unknown flag --mode"},
      {{"skils"}, "Usage: velmor-registry <command> [flags]", "unexpected argument skils, did you mean \"skills\"?"},
      {{"auth", "logn"},
       "Usage: velmor-registry auth <command> [flags]",
       "unexpected argument logn, did you mean \"login\"?"},
      {{"skills", "show", "extra"}, "Usage: velmor-registry skills show [flags]", "unexpected argument extra"},
      {{"skills", "sync", "a", "b"},
       "Usage: velmor-registry skills sync [<project-path>] [flags]",
       "unexpected argument b"},
      {{"completion", "bash", "zsh"}, "Usage: velmor-registry completion <shell> [flags]", "unexpected argument zsh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto r = runVr(home.path(), c.args);
    EXPECT_EQ(r.exitCode, 80);
    EXPECT_THAT(r.out, StartsWith(c.usage + "\n\n"));
    // The help ends with a blank line before the error goes to standard error.
    EXPECT_THAT(r.out, EndsWith("\n\n"));
    // The error is one line on standard error with the program prefix.
    EXPECT_EQ(r.err, "velmor-registry: error: " + c.message + "\n");
  }
}

// Parsing succeeds but a command hook fails: the help is still printed, and the exit status is 1
// rather than 80.
TEST(Cli, HookErrorsPrintHelpAndExitWith1) {
  struct Case {
    std::vector<std::string> args;
    std::string config;  // written to ~/.velmor-registry/config.yaml when not empty
    std::string usage;
    std::string errorStart;
  };
  const Case cases[] = {
      // Neither --mode nor a configured mode: the sync command's afterApply refuses.
      {{"skills", "sync"},
       "",
       "Usage: velmor-registry skills sync [<project-path>] [flags]",
       "velmor-registry: error: "},
      // A configuration that cannot be read fails afterApply of skills show.
      {{"skills", "show"},
       "local: [unclosed\n",
       "Usage: velmor-registry skills show [flags]",
       "velmor-registry: error: failed to load config options: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Each case gets a fresh HOME, so one case's config cannot reach another.
    TempDir home;
    // An empty config leaves HOME without any config file.
    if (!c.config.empty()) writeFile(home.sub(".velmor-registry/config.yaml"), c.config);
    auto r = runVr(home.path(), c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, StartsWith(c.usage + "\n\n"));
    EXPECT_THAT(r.out, EndsWith("\n\n"));
    EXPECT_THAT(r.err, StartsWith(c.errorStart));
  }
}

}  // namespace
}  // namespace vr::test

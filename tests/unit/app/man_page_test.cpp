// The program's manual page against its command tree, and as groff reads it.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/man_page.hpp"
#include "cli/man.hpp"
#include "core/strings.hpp"
#include "core/version.hpp"
#include "support/testutil.hpp"

namespace vr::app {
namespace {

// The lines of `page` from the line `heading` up to the next .SS or .SH
// line; "" when there is no such line.
std::string sectionOf(const std::string& page, const std::string& heading) {
  size_t start = page.find("\n" + heading + "\n");
  if (start == std::string::npos) return "";
  start += 1;
  size_t end = page.size();
  for (const char* next : {"\n.SS ", "\n.SH "}) end = std::min(end, page.find(next, start + heading.size()));
  return page.substr(start, end == std::string::npos ? end : end - start + 1);
}

std::string flagTag(const cli::Flag& flag) {
  std::string tag = flag.shortName ? "\\fB\\-" + std::string(1, flag.shortName) + "\\fR, " : "";
  return tag + "\\fB" + cli::roffEscape("--" + flag.name) + "\\fR";
}

// Every command of the tree has its section, with its help, each argument
// and each flag with its help; the root's flags are under GLOBAL FLAGS.
TEST(ProgramManPage, HoldsEveryCommandAndFlagOfTheTree) {
  const std::string page = manPage();
  const cli::Node& root = commandTree();
  const auto leaves = cli::leavesOf(root);
  ASSERT_FALSE(leaves.empty());
  for (const cli::Leaf& leaf : leaves) {
    SCOPED_TRACE(leaf.path);
    std::string usage = leaf.path;
    for (const cli::Arg& arg : leaf.node->args)
      usage += (arg.required ? " <" : " [<") + arg.name + (arg.required ? ">" : ">]");
    const std::string section = sectionOf(page, ".SS \"" + cli::roffEscape(usage + " [flags]") + "\"");
    ASSERT_NE(section, "") << "no section for " << leaf.path;
    EXPECT_NE(section.find(cli::roffEscape(leaf.node->help)), std::string::npos);
    for (const cli::Arg& arg : leaf.node->args) {
      EXPECT_NE(section.find(cli::roffEscape(cli::argHelp(arg))), std::string::npos) << arg.name;
    }
    // The flags of the groups above the command and of the command itself.
    std::vector<const cli::Flag*> flags;
    const cli::Node* level = &root;
    for (const std::string& name : core::split(leaf.path, " ")) {
      for (const cli::Node& child : level->children)
        if (child.name == name) level = &child;
      for (const cli::Flag& flag : level->flags) flags.push_back(&flag);
    }
    for (const cli::Flag* flag : flags) {
      const std::string item = ".TP\n" + flagTag(*flag);
      const size_t at = section.find(item);
      ASSERT_NE(at, std::string::npos) << "--" << flag->name;
      EXPECT_NE(section.find(cli::roffEscape(flag->help), at), std::string::npos) << "--" << flag->name;
    }
  }

  const std::string global = sectionOf(page, ".SH \"GLOBAL FLAGS\"");
  ASSERT_FALSE(root.flags.empty());
  for (const cli::Flag& flag : root.flags) {
    EXPECT_NE(global.find(".TP\n" + flagTag(flag) + "\n" + cli::roffEscape(flag.help) + "\n"), std::string::npos)
        << "--" << flag.name;
  }
  for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "EXIT STATUS", "FILES", "ENVIRONMENT"}) {
    EXPECT_NE(page.find("\n.SH \"" + std::string(heading) + "\"\n"), std::string::npos) << heading;
  }
  EXPECT_NE(page.find("\"velmor\\-registry " + std::string(core::programVersion()) + "\""), std::string::npos);
}

// The build writes the same page beside the program (it is what gets
// installed and packaged).
TEST(ProgramManPage, TheBuiltFileIsThePage) {
  const std::string built = std::filesystem::path(vr::test::binaryPath()).parent_path() / "velmor-registry.1";
  ASSERT_TRUE(std::filesystem::exists(built)) << built;
  EXPECT_EQ(vr::test::readFile(built), manPage());
}

// groff reads the page without a single warning, and shows the flags as
// they are typed.
TEST(ProgramManPage, RendersWithoutWarnings) {
  vr::test::TempDir dir;
  const std::string file = dir.sub("velmor-registry.1");
  vr::test::writeFile(file, manPage());
  auto check = vr::test::run({"groff", "-man", "-Tutf8", "-ww", "-z", file});
  EXPECT_EQ(check.exitCode, 0);
  EXPECT_EQ(check.err, "");

  if (std::filesystem::exists("/usr/bin/man")) {
    vr::test::RunOptions opts;
    opts.env["MANROFFOPT"] = "-ww";
    auto man = vr::test::run({"man", "-l", "-Tutf8", "-P", "cat", file}, opts);
    EXPECT_EQ(man.exitCode, 0);
    EXPECT_EQ(man.err, "");
  }

  // Plain text on wide lines, without hyphenation, to look for what a
  // reader types.
  auto shown = vr::test::run({"groff", "-man", "-Tutf8", "-P", "-cbou", "-rLL=250n", "-rHY=0", "-ww", file});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  for (const char* text :
       {"skills sync [<project-path>] [flags]", "--dry-run", "-i, --interactive", "--mode=STRING",
        "completion <shell> [flags]", "Shell to print a completion script for: bash,zsh,fish,powershell.",
        "~/.velmor-registry/config.yaml", "GITHUB_TOKEN", "-v, --version"}) {
    EXPECT_NE(shown.out.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vr::app

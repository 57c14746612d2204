/*
 * Tests the completion command: each test builds a commands::Env, sets cmd.shell, calls run() and
 * checks both the returned status and what reached the output. Most tests replace Env::writeOut
 * with a lambda that records or refuses the data. The last test leaves writeOut unset and gives
 * Env::out a core::StringOutput instead. A separate test checks how the four script texts end and
 * that they hold no carriage returns.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/completion_command.hpp"

namespace vr::completion {
namespace {

using namespace vr::commands;  // the command records under test

using ::testing::EndsWith;

// Each call to writeOut is recorded separately, so the test proves the whole script goes out in a
// single write. For fish, the script and the vr wrapper must arrive joined in that one write.
TEST(CompletionCommand, RunWritesExactlyTheScriptOnce) {
  struct Case {
    std::string shell;
    std::string expected;
  };
  const Case cases[] = {
      {"bash", std::string(bashScript())},
      {"zsh", std::string(zshScript())},
      {"fish", std::string(fishScript()) + std::string(fishVrWrapper())},
      {"powershell", std::string(powershellScript())},
  };
  for (const auto& c : cases) {
    std::vector<std::string> writes;
    commands::Env env;
    // Captures writes by reference so every call lands in this case's vector; returning {} reports
    // a successful write.
    env.writeOut = [&](std::string_view data) -> core::Status {
      writes.emplace_back(data);
      return {};
    };
    CompletionCommand cmd(env);
    cmd.shell = c.shell;
    ASSERT_TRUE(cmd.run().has_value()) << c.shell;
    ASSERT_EQ(writes.size(), 1u) << c.shell;
    EXPECT_EQ(writes[0], c.expected) << c.shell;
  }
}

// Every script ends with an empty line and then a vim modeline naming its file type. The fish
// wrapper is compared whole, since it is short.
TEST(CompletionScripts, EndWithAnEmptyLineAndTheirModeline) {
  EXPECT_THAT(std::string(bashScript()), EndsWith("\n\n# vim: set ft=sh :\n"));
  EXPECT_THAT(std::string(zshScript()), EndsWith("\n\n# vim: set ft=zsh :\n"));
  EXPECT_THAT(std::string(fishScript()), EndsWith("\n\n# vim: set ft=fish :\n"));
  EXPECT_THAT(std::string(powershellScript()), EndsWith("\n\n# vim: set ft=ps1 :\n"));
  EXPECT_EQ(fishVrWrapper(), "complete -c vr -w velmor-registry\n\n# vim: set ft=fish :\n");
  for (std::string_view s : {bashScript(), zshScript(), fishScript(), powershellScript()}) {
    EXPECT_EQ(s.find('\r'), std::string_view::npos) << "line feeds only";
  }
}

TEST(CompletionCommand, UnsupportedShellIsRefusedWithoutWriting) {
  bool wrote = false;
  commands::Env env;
  env.writeOut = [&](std::string_view) -> core::Status {
    wrote = true;
    return {};
  };
  CompletionCommand cmd(env);
  // The name contains a double quote, so the expected message shows it quoted and escaped: tc"sh
  // appears as "tc\"sh".
  cmd.shell = "tc\"sh";
  auto st = cmd.run();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "unsupported shell \"tc\\\"sh\"");
  EXPECT_FALSE(wrote);
}

TEST(CompletionCommand, WriteFailureNamesTheShellAndTheCause) {
  commands::Env env;
  env.writeOut = [](std::string_view) -> core::Status {
    // A failing writer; run() must put the shell name in front of the writer's own error text.
    return core::fail(core::Error("write /dev/stdout: broken pipe"));
  };
  CompletionCommand cmd(env);
  cmd.shell = "zsh";
  auto st = cmd.run();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "failed to write zsh completion script: write /dev/stdout: broken pipe");
}

// Without a raw writer the script goes to the Env's standard output stream.
TEST(CompletionCommand, WithoutARawWriterTheScriptGoesToTheOutStream) {
  core::StringOutput out;
  commands::Env env;
  env.out = &out;
  CompletionCommand cmd(env);
  cmd.shell = "bash";
  ASSERT_TRUE(cmd.run().has_value());
  EXPECT_EQ(out.str(), std::string(bashScript()));
}

}  // namespace
}  // namespace vr::completion

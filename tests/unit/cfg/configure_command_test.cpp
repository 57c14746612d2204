/*
 * Drives ConfigureCommand with in-memory standard streams and a temporary home folder. Each run
 * calls beforeReset, then afterApply with no arguments, then run. The tests check the prompts,
 * re-asking after bad answers, and the file left on disk. Saving rewrites the file with four-space
 * indentation, keeps comments and unrelated keys, and changes only base_url and mode. Nothing is
 * written unless both questions were answered. A config that cannot be read stops the command
 * before any prompt, and a failure to save is reported after the questions.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "commands/configure_command.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"
#include "support/testutil.hpp"

namespace vr::cfg {
namespace {

using namespace vr::commands;  // the command records under test

// The first-run form of the prompt. When a current mode exists, the last line also shows it, as
// "Choose [1-3, current: X]: ".
const std::string kModePrompt = "Skills sync mode:\n  1) claude\n  2) codex\n  3) copilot\nChoose [1-3]: ";

struct Outcome {
  // Answers come from input and are never echoed, so a prompt is followed directly by the next
  // prompt or message.
  std::string out;  // prompts and logger lines, as they interleave on standard output
  std::string err;  // the error run() returned, if any
};

// An Env with `home` as the home folder and the given standard streams.
commands::Env envWith(const std::string& home, core::Input& in, core::Output& out) {
  // Env stores pointers to in and out, so both streams must outlive the Env and the command built
  // from it.
  commands::Env env;
  env.in = &in;
  env.out = &out;
  // The home folder comes from this callable, which always succeeds, and registryDir is derived
  // from it.
  env.homeDir = [home]() -> core::Result<std::string> { return home; };
  return env;
}

// Runs the full call order and requires both setup steps to succeed. err stays empty when run
// succeeds.
Outcome configure(const std::string& home, const std::string& input) {
  core::StringOutput out;
  core::StringInput in(input);
  const commands::Env env = envWith(home, in, out);
  ConfigureCommand cmd(env);
  EXPECT_TRUE(cmd.beforeReset().has_value());
  EXPECT_TRUE(cmd.afterApply({}).has_value());
  EXPECT_EQ(cmd.registryDir, home + "/.velmor-registry");
  auto st = cmd.run();
  return {out.str(), st ? "" : st.error().message()};
}

std::string configPath(const test::TempDir& home) { return home.sub(".velmor-registry/config.yaml"); }

TEST(Configure, FirstRunAsksBothQuestionsAndCreatesTheFile) {
  test::TempDir home;
  auto got = configure(home.path(), "reg.example.com\n2\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.out, "Registry base URL: " + kModePrompt + "✓ Configuration saved to " + configPath(home) + "\n");
  EXPECT_EQ(test::readFile(configPath(home)),
            "registry:\n    base_url: https://reg.example.com\nlocal:\n    skills:\n        mode: codex\n");
}

TEST(Configure, ReAsksUntilTheAnswerIsValid) {
  struct Case {
    std::string name, input, wantOut, wantUrl, wantMode;
  };
  const std::string urlPrompt = "Registry base URL: ";
  const std::string again = "enter a number between 1 and 3\n";
  const std::vector<Case> cases = {
      {"mode by number only", "https://reg\n0\n4\ncodex\n+3\n",
       urlPrompt + kModePrompt + again + kModePrompt + again + kModePrompt + again + kModePrompt, "https://reg",
       "copilot"},
      {"empty answers without a current value", "\n  \nhttps://reg\n\n1\n",
       urlPrompt + "a value is required\n" + urlPrompt + "a value is required\n" + urlPrompt + kModePrompt +
           "a value is required\n" + kModePrompt,
       "https://reg", "claude"},
      {"http only for localhost", "http://reg\nhttp://localhost:8080\n1\n",
       urlPrompt + "scheme must be https, or http for localhost/127.0.0.1, got \"http\"\n" + urlPrompt + kModePrompt,
       "http://localhost:8080", "claude"},
      {"other rule texts", "https://reg/api\nhttps://u@reg\nhttps://reg?\nreg#x\nhttps://reg/\n1\n",
       urlPrompt + "URL must be an origin without a path, such as https://registry.example.com\n" + urlPrompt +
           "URL must not include credentials\n" + urlPrompt + "URL must not include a query\n" + urlPrompt +
           "URL must not include a fragment\n" + urlPrompt + kModePrompt,
       "https://reg/", "claude"},
      {"answers are trimmed before the scheme is added", "   reg.example.com  \n 2 \n", urlPrompt + kModePrompt,
       "https://reg.example.com", "codex"},
      {"CRLF answers", "reg\r\n3\r\n", urlPrompt + kModePrompt, "https://reg", "copilot"},
  };
  for (const auto& c : cases) {
    test::TempDir home;
    auto got = configure(home.path(), c.input);
    EXPECT_EQ(got.err, "") << c.name;
    EXPECT_EQ(got.out, c.wantOut + "✓ Configuration saved to " + configPath(home) + "\n") << c.name;
    EXPECT_EQ(test::readFile(configPath(home)),
              "registry:\n    base_url: " + c.wantUrl + "\nlocal:\n    skills:\n        mode: " + c.wantMode + "\n")
        << c.name;
  }
}

// Empty answers keep the current values as written. Even the mode Claude, which parseConfig
// rejects for its case, is shown and saved unchanged.
TEST(Configure, EmptyAnswersKeepTheCurrentValues) {
  test::TempDir home;
  // Two-space indentation, so the rewrite shows.
  test::writeFile(configPath(home), "registry:\n  base_url: https://reg\nlocal:\n  skills:\n    mode: Claude\n");
  auto got = configure(home.path(), "\n\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.out,
            "Registry base URL [https://reg]: Skills sync mode:\n  1) claude\n  2) codex\n  3) copilot\n"
            "Choose [1-3, current: Claude]: ✓ Configuration saved to " +
                configPath(home) + "\n");
  EXPECT_EQ(test::readFile(configPath(home)),
            "registry:\n    base_url: https://reg\nlocal:\n    skills:\n        mode: Claude\n");
}

// The quoted base_url keeps its quotes with the new value. The inline comment is kept, with a
// single space before #, and the unknown team key and its comment survive.
TEST(Configure, OtherSettingsAndCommentsSurvive) {
  test::TempDir home;
  const std::string before =
      "# my settings\n"
      "registry:\n"
      "  base_url: \"https://old.example.com\"  # old one\n"
      "  auth_base_url: https://auth.example.com\n"
      "local:\n"
      "  skills:\n"
      "    skip_ids: [a, b]\n"
      "    mode: claude\n"
      "    link:\n"
      "      override: true\n"
      "  credentials:\n"
      "    file_only: true\n"
      "team: platform # not ours\n";
  test::writeFile(configPath(home), before);
  auto got = configure(home.path(), "https://new.example.com\n2\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(test::readFile(configPath(home)),
            "# my settings\n"
            "registry:\n"
            "    base_url: \"https://new.example.com\" # old one\n"
            "    auth_base_url: https://auth.example.com\n"
            "local:\n"
            "    skills:\n"
            "        skip_ids: [a, b]\n"
            "        mode: codex\n"
            "        link:\n"
            "            override: true\n"
            "    credentials:\n"
            "        file_only: true\n"
            "team: platform # not ours\n");
}

// Whether input ends early or a line is too long, the success mark never appears and the file is
// left byte for byte as it was. The over-long case sends 65537 bytes, one more than the limit.
TEST(Configure, NothingIsWrittenUnlessEveryQuestionWasAnswered) {
  const std::string before = "registry:\n  base_url: https://reg\n  # keep me\n";
  struct Case {
    std::string name, input, err;
  };
  const std::vector<Case> cases = {
      {"no input at all", "", "Registry base URL was left unconfigured: input ended before a valid value was provided"},
      {"input ends after the first answer", "https://new\n",
       "Skills sync mode was left unconfigured: input ended before a valid value was provided"},
      {"input ends during re-asking", "https://new\n9\n",
       "Skills sync mode was left unconfigured: input ended before a valid value was provided"},
      {"over-long line", std::string(64 * 1024 + 1, 'x') + "\n1\n",
       "failed to read Registry base URL: line too long (more than 65536 bytes)"},
  };
  for (const auto& c : cases) {
    test::TempDir home;
    test::writeFile(configPath(home), before);
    auto got = configure(home.path(), c.input);
    EXPECT_EQ(got.err, c.err) << c.name;
    EXPECT_EQ(got.out.find("✓"), std::string::npos) << c.name;
    EXPECT_EQ(test::readFile(configPath(home)), before) << c.name;
  }
  // Without a file, none is created.
  test::TempDir home;
  // Without an existing file, the folder is not created either.
  EXPECT_NE(configure(home.path(), "https://new\n").err, "");
  EXPECT_EQ(test::readFile(configPath(home)), "");
  EXPECT_FALSE(platform::statPath(home.sub(".velmor-registry")).has_value());
}

// Standard input that runs `onFirstRead` before giving its text, to change
// the disk while the dialogue is under way.
class HookedInput : public core::Input {
 public:
  HookedInput(std::string text, std::function<void()> onFirstRead)
      : text_(std::move(text)), hook_(std::move(onFirstRead)) {}

  int get() override {
    // std::exchange clears the hook before calling it, so it runs once, at the first character
    // read.
    if (hook_) std::exchange(hook_, nullptr)();
    // Returns bytes as unsigned so that a 0xFF byte is not mistaken for the -1 end of input.
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : -1;
  }

 private:
  std::string text_;
  size_t pos_ = 0;
  std::function<void()> hook_;
};

// The folder's name is taken by a file after setup but before the first answer is read, so the
// failure shows up only when the configuration is saved.
TEST(Configure, SaveFailureIsReportedAfterTheQuestions) {
  test::TempDir home;
  core::StringOutput out;
  // The registry folder's name is taken by a file once the dialogue runs.
  HookedInput in("https://reg\n1\n", [&] { test::writeFile(home.sub(".velmor-registry"), "x"); });
  const commands::Env env = envWith(home.path(), in, out);
  ConfigureCommand cmd(env);
  ASSERT_TRUE(cmd.beforeReset().has_value());
  ASSERT_TRUE(cmd.afterApply({}).has_value());
  auto st = cmd.run();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message().rfind("failed to write configuration: failed to create Registry config directory at " +
                                           home.sub(".velmor-registry") + ": ",
                                       0),
            0u)
      << st.error().message();
  // Both prompts were shown and no success line followed.
  EXPECT_EQ(out.str(), "Registry base URL: " + kModePrompt);
  // The file blocking the folder is left unchanged.
  EXPECT_EQ(test::readFile(home.sub(".velmor-registry")), "x");
}

TEST(Configure, InvalidFileStopsBeforeAnyQuestion) {
  test::TempDir home;
  const std::string before = "registry:\n  base_url: [https://reg\n";
  test::writeFile(configPath(home), before);
  auto got = configure(home.path(), "https://new\n1\n");
  // The command stops with an empty output, before any question is asked.
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err.rfind("failed to read configuration: failed to parse config file at " + configPath(home) + ": ", 0),
            0u)
      << got.err;
  // The file on disk is left exactly as it was.
  EXPECT_EQ(test::readFile(configPath(home)), before);
}

}  // namespace
}  // namespace vr::cfg

// `configure` through the built program: answers come on standard input,
// prompts and confirmations go to standard output.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/testutil.hpp"

namespace vr::test {
namespace {

using ::testing::StartsWith;

// The mode menu shown on a first run. On a later run the prompt line also names the current value.
const std::string kModePrompt = "Skills sync mode:\n  1) claude\n  2) codex\n  3) copilot\nChoose [1-3]: ";

std::string configPath(const TempDir& home) { return home.sub(".velmor-registry/config.yaml"); }

// Answers are fed on standard input, and a 20-second timeout stops a dialogue that waits for more
// input.
RunOptions withInput(const std::string& input) {
  RunOptions opts;
  opts.stdinData = input;
  opts.timeout = std::chrono::milliseconds(20000);
  return opts;
}

TEST(ConfigureDialogue, FirstRunDialogueCreatesTheFile) {
  TempDir home;
  auto r = runVr(home.path(), {"configure"}, withInput("reg.example.com\n2\n"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Registry base URL: " + kModePrompt + "✓ Configuration saved to " + configPath(home) + "\n");
  EXPECT_EQ(r.err, "");
  // The new file is written with four-space indentation and permissions 0600.
  EXPECT_EQ(readFile(configPath(home)),
            "registry:\n    base_url: https://reg.example.com\nlocal:\n    skills:\n        mode: codex\n");
  struct stat st {};
  ASSERT_EQ(::stat(configPath(home).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The file it wrote loads.
  auto show = runVr(home.path(), {"skills", "show"});
  EXPECT_EQ(show.exitCode, 0) << show.err;
  EXPECT_EQ(show.out, "Skill sync mode: codex\n");
}

TEST(ConfigureDialogue, SecondRunShowsCurrentValuesAndKeepsComments) {
  TempDir home;
  writeFile(configPath(home),
            "# team settings\n"
            "registry:\n"
            "  base_url: 'https://old.example.com'   # staging\n"
            "  auth_base_url: https://auth.example.com\n"
            "local:\n"
            "  skills:\n"
            "    mode: claude\n"
            "    skip_ids: [a]\n"
            "owner: someone # unknown to the program\n");
  // An empty line keeps the current URL. "9" is out of range, so the message is printed and the
  // menu repeats; "3" then picks copilot.
  auto r = runVr(home.path(), {"configure"}, withInput("\n9\n3\n"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Registry base URL [https://old.example.com]: Skills sync mode:\n  1) claude\n  2) codex\n  3) copilot\n"
            "Choose [1-3, current: claude]: enter a number between 1 and 3\n"
            "Skills sync mode:\n  1) claude\n  2) codex\n  3) copilot\n"
            "Choose [1-3, current: claude]: ✓ Configuration saved to " +
                configPath(home) + "\n");
  // Comments, quoting and keys the program doesn't know survive the rewrite. Indentation becomes
  // four spaces, and the space before an inline comment shrinks to one.
  EXPECT_EQ(readFile(configPath(home)),
            "# team settings\n"
            "registry:\n"
            "    base_url: 'https://old.example.com' # staging\n"
            "    auth_base_url: https://auth.example.com\n"
            "local:\n"
            "    skills:\n"
            "        mode: copilot\n"
            "        skip_ids: [a]\n"
            "owner: someone # unknown to the program\n");
}

TEST(ConfigureDialogue, InvalidFileStopsBeforeAnyQuestionAndStaysAsItWas) {
  TempDir home;
  // The CRLF line ending and the tab are part of the content that must come back byte for byte.
  const std::string before = "# mine\r\nregistry:\n  base_url: [https://reg\n\tbroken: {\n";
  writeFile(configPath(home), before);
  auto r = runVr(home.path(), {"configure"}, withInput("https://new\n1\n"));
  EXPECT_EQ(r.exitCode, 1);
  // The file is read before any question, so nothing reaches standard output.
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err,
              StartsWith("velmor-registry: error: failed to read configuration: failed to parse config file at " +
                         configPath(home) + ": "));
  EXPECT_EQ(readFile(configPath(home)), before);
}

TEST(ConfigureDialogue, InputEndingEarlyLeavesTheFileUnchanged) {
  TempDir home;
  const std::string before = "registry:\n  base_url: https://reg\n";
  writeFile(configPath(home), before);
  // Input ends after the URL answer. The error names the question left unanswered, and the URL
  // already typed isn't saved.
  auto r = runVr(home.path(), {"configure"}, withInput("https://new.example.com\n"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Registry base URL [https://reg]: " + kModePrompt);
  EXPECT_EQ(r.err,
            "velmor-registry: error: Skills sync mode was left unconfigured: input ended before a valid value was "
            "provided\n");
  EXPECT_EQ(readFile(configPath(home)), before);

  // Without a file nothing is created.
  TempDir fresh;
  // With empty input and no existing file, not even the .velmor-registry folder is created.
  auto none = runVr(fresh.path(), {"configure"}, withInput(""));
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.err,
            "velmor-registry: error: Registry base URL was left unconfigured: input ended before a valid value was "
            "provided\n");
  struct stat st {};
  EXPECT_NE(::stat(fresh.sub(".velmor-registry").c_str(), &st), 0);
}

// The program on a pseudo-terminal, driven like a person: wait for a prompt,
// then type the answer.
class Terminal {
 public:
  // forkpty gives the child a new pseudo-terminal as its terminal and standard streams, and the
  // parent keeps the other end in fd_. The child sets HOME and runs the built binary. _exit(127)
  // runs only when execv fails.
  Terminal(const std::string& home, const std::vector<std::string>& args) {
    pid_ = ::forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::setenv("HOME", home.c_str(), 1);
      std::vector<std::string> argv = {binaryPath()};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> ptrs;
      for (auto& a : argv) ptrs.push_back(a.data());
      ptrs.push_back(nullptr);
      ::execv(ptrs[0], ptrs.data());
      ::_exit(127);
    }
  }
  // A child that wait() never collected is killed and reaped here, so a failed assertion doesn't
  // leave the program running.
  ~Terminal() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  // Reads until `text` has appeared in the output; false after 10 seconds
  // or at the end of output.
  bool waitFor(const std::string& text) {
    // Searches only from from_, the end of the previous match. A prompt that appears again must
    // therefore be a new occurrence.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen_.find(text, from_) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      // poll gets only the time left before the deadline. A timeout or error ends the wait with
      // false.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      // Zero or an error from read means the output has ended.
      if (n <= 0) return false;
      seen_.append(buf, static_cast<size_t>(n));
    }
    // Moves from_ past this match, so the next waitFor can't match the same text again.
    from_ = seen_.find(text, from_) + text.size();
    return true;
  }
  // Writes to the terminal as keystrokes. The tests end answers with "\r", as the Enter key does.
  void type(const std::string& text) { ASSERT_EQ(::write(fd_, text.data(), text.size()), ssize_t(text.size())); }
  // Returns the exit status for a normal exit, or 128 plus the signal number for a killed process.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& seen() const { return seen_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool waited_ = false;
  std::string seen_;
  size_t from_ = 0;
};

TEST(ConfigureDialogue, PromptsAppearBeforeTheAnswerIsTyped) {
  TempDir home;
  Terminal term(home.path(), {"configure"});
  // Each prompt must be on the screen, without a line feed, while the
  // program waits for its answer.
  ASSERT_TRUE(term.waitFor("Registry base URL: ")) << term.seen();
  term.type("http://reg.example.com\r");
  // A plain-http host is refused with this message, and the same question is asked again.
  ASSERT_TRUE(term.waitFor("scheme must be https, or http for localhost/127.0.0.1, got \"http\"")) << term.seen();
  // Thanks to from_, this matches the repeated prompt, not the first one.
  ASSERT_TRUE(term.waitFor("Registry base URL: ")) << term.seen();
  term.type("reg.example.com\r");
  ASSERT_TRUE(term.waitFor("Choose [1-3]: ")) << term.seen();
  term.type("1\r");
  ASSERT_TRUE(term.waitFor("✓ Configuration saved to " + configPath(home))) << term.seen();
  EXPECT_EQ(term.wait(), 0);
  // The final file has to match what the first-run dialogue writes with claude chosen.
  EXPECT_EQ(readFile(configPath(home)),
            "registry:\n    base_url: https://reg.example.com\nlocal:\n    skills:\n        mode: claude\n");
}

}  // namespace
}  // namespace vr::test

/*
 * Tests the helpers of the interactive setup. LineReader reads answer lines from a core input with
 * a per-line byte limit, and the prompt printers show the current value escaped. resolveOption
 * maps a typed number to an option, and normalizeBaseURL adds a scheme. readAll drives one reader
 * until end or failure and records each outcome as a string, so a whole run compares as one
 * vector.
 */
#include <gtest/gtest.h>

#include "cfg/prompt.hpp"

namespace vr::cfg {
namespace {

// Every line the reader gives, then "<end>" or "<error: ...>".
std::vector<std::string> readAll(const std::string& input, size_t maxLine = kMaxAnswerLine) {
  core::StringInput in(input);
  LineReader reader(in, maxLine);
  std::vector<std::string> out;
  // Caps the loop at 100 reads so a reader that never reports the end cannot hang the test.
  for (int guard = 0; guard < 100; ++guard) {
    auto line = reader.next();
    // next() yields an error on failure, an empty optional at end of input, and otherwise one
    // line.
    if (!line) {
      out.push_back("<error: " + line.error().message() + ">");
      // The reader stays failed.
      auto again = reader.next();
      // A reader that has failed must fail again, and a success after that is recorded as a
      // visible marker.
      if (again) out.push_back("<not failed again>");
      return out;
    }
    if (!*line) {
      out.push_back("<end>");
      return out;
    }
    out.push_back(**line);
  }
  return out;
}

// Only a "\r" right before "\n" or at the very end of input is dropped. "a\r\r\n" keeps one "\r",
// and a "\r" inside a line stays. Blank lines and surrounding spaces are kept, and a last line
// without "\n" is still returned.
TEST(LineReader, SplitsLinesAndDropsCarriageReturns) {
  struct Case {
    std::string input;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", {"<end>"}},
      {"a\nb\n", {"a", "b", "<end>"}},
      {"a\r\nb", {"a", "b", "<end>"}},
      {"\n\n", {"", "", "<end>"}},
      {"a\r\r\n", {"a\r", "<end>"}},
      {"a\rb\n", {"a\rb", "<end>"}},
      {"x\r", {"x", "<end>"}},
      {"  spaced  \n", {"  spaced  ", "<end>"}},
  };
  for (const auto& c : cases) EXPECT_EQ(readAll(c.input), c.want) << c.input;
}

// The limit counts the line without its terminator. Eight bytes pass whether ended by "\n", "\r\n"
// or the end of input, and nine fail.
TEST(LineReader, RefusesLinesLongerThanTheLimit) {
  const std::string err = "<error: line too long (more than 8 bytes)>";
  EXPECT_EQ(readAll("12345678\nnext\n", 8), (std::vector<std::string>{"12345678", "next", "<end>"}));
  EXPECT_EQ(readAll("12345678\r\n", 8), (std::vector<std::string>{"12345678", "<end>"}));
  EXPECT_EQ(readAll("12345678", 8), (std::vector<std::string>{"12345678", "<end>"}));
  // The good line is delivered before the failure, and the line after the long one is never read.
  EXPECT_EQ(readAll("ok\n123456789\nnext\n", 8), (std::vector<std::string>{"ok", err}));
  EXPECT_EQ(readAll("123456789", 8), (std::vector<std::string>{err}));
  // The real limit is 64 KiB.
  EXPECT_EQ(readAll(std::string(64 * 1024, 'x') + "\n").size(), 2u);
  auto big = readAll(std::string(64 * 1024 + 1, 'x') + "\n");
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0], "<error: line too long (more than 65536 bytes)>");
}

// The bracketed current value appears only when it is non-empty.
TEST(PrintPrompt, ShowsTheCurrentValueWhenThereIsOne) {
  core::StringOutput a, b;
  printPrompt(a, "Registry base URL", "");
  printPrompt(b, "Registry base URL", "https://reg");
  EXPECT_EQ(a.str(), "Registry base URL: ");
  EXPECT_EQ(b.str(), "Registry base URL [https://reg]: ");
}

// Options are numbered from 1 and the range reads 1-N. The current value is shown as given,
// "Claude" here, not matched against the option list.
TEST(PrintOptionsPrompt, NumbersTheOptions) {
  const std::vector<std::string> opts = {"claude", "codex", "copilot"};
  core::StringOutput a, b;
  printOptionsPrompt(a, "Skills sync mode", opts, "");
  printOptionsPrompt(b, "Skills sync mode", opts, "Claude");
  EXPECT_EQ(a.str(), "Skills sync mode:\n  1) claude\n  2) codex\n  3) copilot\nChoose [1-3]: ");
  EXPECT_EQ(b.str(), "Skills sync mode:\n  1) claude\n  2) codex\n  3) copilot\nChoose [1-3, current: Claude]: ");
}

// The current value is the configuration file's text, shown with its
// controls escaped.
TEST(PrintPrompt, TheCurrentValueIsPrintedEscaped) {
  core::StringOutput a, b;
  printPrompt(a, "Registry base URL", "https://reg/\x1b[2J\xc2\x85\xe2\x80\xae");
  printOptionsPrompt(b, "Skills sync mode", {"claude"},
                     "co\x1b]8;;x\x07"
                     "dex\r");
  EXPECT_EQ(a.str(), "Registry base URL [https://reg/\\x1b[2J\\u0085\\u202e]: ");
  EXPECT_EQ(b.str(), "Skills sync mode:\n  1) claude\nChoose [1-1, current: co\\x1b]8;;x\\adex\\r]: ");
}

// Only decimal digits with an optional "+" and leading zeros are accepted, and the value must lie
// in 1..N. Spaces, words, decimals, negative numbers, -0 and a number too large to hold all get
// the same message naming the range.
TEST(ResolveOption, AcceptsOnlyANumberInRange) {
  const std::vector<std::string> opts = {"claude", "codex", "copilot"};
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"1", "claude"}, {"2", "codex"}, {"3", "copilot"}, {"+3", "copilot"}, {"03", "copilot"},
      {"0", ""},       {"4", ""},      {"-1", ""},       {"-0", ""},        {"+", ""},
      {"codex", ""},   {"2x", ""},     {"1.0", ""},      {"", ""},          {"99999999999999999999999", ""},
      {" 2", ""},
  };
  for (const auto& c : cases) {
    auto got = resolveOption(opts, c.in);
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_EQ(got.error().message(), "enter a number between 1 and 3") << c.in;
    } else {
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

TEST(NormalizeBaseURL, AddsHttpsOnlyWithoutAScheme) {
  EXPECT_EQ(normalizeBaseURL("reg.example.com"), "https://reg.example.com");
  EXPECT_EQ(normalizeBaseURL("reg.example.com/"), "https://reg.example.com/");
  EXPECT_EQ(normalizeBaseURL("http://localhost:8080"), "http://localhost:8080");
  EXPECT_EQ(normalizeBaseURL("HTTPS://Reg"), "HTTPS://Reg");
  EXPECT_EQ(normalizeBaseURL("ftp://reg"), "ftp://reg");
  EXPECT_EQ(normalizeBaseURL("localhost:8080"), "https://localhost:8080");
}

}  // namespace
}  // namespace vr::cfg

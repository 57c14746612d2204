#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/strings.hpp"

namespace vr::core {
namespace {

const ErrorId kErrA{"a happened"};
const ErrorId kErrB{"b happened"};

TEST(Error, IdentitySurvivesWrappingButNotTextCopies) {
  Error base = wrapIdf(kErrA, "path={}", "/x");
  EXPECT_EQ(base.message(), "a happened: path=/x");
  Error wrapped = wrapf(wrapf(base, "outer: {}", base.message()), "outermost: {}", "text");
  EXPECT_TRUE(is(wrapped, kErrA));
  EXPECT_FALSE(is(wrapped, kErrB));
  Error copied = errorf("outer: {}", base.message());
  EXPECT_FALSE(is(copied, kErrA));
}

TEST(Error, JoinSkipsEmptyMembersAndKeepsIdentities) {
  EXPECT_FALSE(join(std::vector<std::optional<Error>>{std::nullopt, std::nullopt}).has_value());
  auto j = join(std::vector<std::optional<Error>>{Error("one"), std::nullopt, Error(kErrB)});
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(j->message(), "one\nb happened");
  EXPECT_TRUE(is(*j, kErrB));
}

TEST(Error, SysErrorKeepsTheCodeThroughWraps) {
  Error e = sysError("open /nope", ENOENT);
  Error w = wrapf(e, "failed: {}", e.message());
  EXPECT_TRUE(isNotExist(w));
  EXPECT_FALSE(isPermission(w));
  EXPECT_TRUE(isPermission(sysError("x", EACCES)));
}

TEST(Quote, MatchesGoQuoting) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"l1\nl2\r\t", "\"l1\\nl2\\r\\t\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f", "\"\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", "\"bad\\xff\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

// Outside text made safe for a terminal: quote()'s escapes without the quotes,
// printable text (UTF-8, quotes and backslashes included) byte for byte.
TEST(EscapeControls, EscapesWhatDrivesATerminalAndKeepsPrintableText) {
  struct Case {
    std::string in, want, wantKeepLines;
  } cases[] = {
      {"plain \"text\" with \\ and caf\xc3\xa9 ✓", "plain \"text\" with \\ and caf\xc3\xa9 ✓",
       "plain \"text\" with \\ and caf\xc3\xa9 ✓"},
      {"\x1b[2Jclear", "\\x1b[2Jclear", "\\x1b[2Jclear"},
      {"\x1b]8;;http://x/\x07link", "\\x1b]8;;http://x/\\alink", "\\x1b]8;;http://x/\\alink"},
      {"fake\r✓ done", "fake\\r✓ done", "fake\\r✓ done"},
      {"two\nlines\n", "two\\nlines\\n", "two\nlines\n"},
      {std::string("nul\0x", 5), "nul\\x00x", "nul\\x00x"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\u009b31m", "c1 \\u009b31m"},
      {"bad\xff", "bad\\xff", "bad\\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeControls(c.in), c.want) << c.in;
    EXPECT_EQ(escapeControlsKeepLines(c.in), c.wantKeepLines) << c.in;
    // Escaped text is left as it is when it passes a second time.
    EXPECT_EQ(escapeControls(c.want), c.want) << c.in;
  }
}

}  // namespace
}  // namespace vr::core

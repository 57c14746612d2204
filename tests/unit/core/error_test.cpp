#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
      {"\xc2\x85", "\"\\u0085\""},
      {"a\xe2\x80\xae"
       "b",
       "\"a\\u202eb\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

// The one rule for outside text, character by character: what it escapes and
// how (the form of Go's %q), and what it keeps.
TEST(EscapeControls, EachKindOfCharacter) {
  struct Case {
    std::string name, in, want;
  } cases[] = {
      // C0 controls and DEL.
      {"NUL", std::string("\0", 1), "\\x00"},
      {"BEL", "\a", "\\a"},
      {"BS", "\b", "\\b"},
      {"TAB", "\t", "\\t"},
      {"LF", "\n", "\\n"},
      {"VT", "\v", "\\v"},
      {"FF", "\f", "\\f"},
      {"CR", "\r", "\\r"},
      {"ESC", "\x1b", "\\x1b"},
      {"US", "\x1f", "\\x1f"},
      {"DEL", "\x7f", "\\x7f"},
      // C1 controls: the first, NEL, CSI, the last.
      {"U+0080", "\xc2\x80", "\\u0080"},
      {"NEL", "\xc2\x85", "\\u0085"},
      {"CSI", "\xc2\x9b", "\\u009b"},
      {"U+009F", "\xc2\x9f", "\\u009f"},
      // Bidirectional controls: marks, embeddings, overrides, isolates.
      {"ALM", "\xd8\x9c", "\\u061c"},
      {"LRM", "\xe2\x80\x8e", "\\u200e"},
      {"RLM", "\xe2\x80\x8f", "\\u200f"},
      {"LRE", "\xe2\x80\xaa", "\\u202a"},
      {"RLE", "\xe2\x80\xab", "\\u202b"},
      {"PDF", "\xe2\x80\xac", "\\u202c"},
      {"LRO", "\xe2\x80\xad", "\\u202d"},
      {"RLO", "\xe2\x80\xae", "\\u202e"},
      {"LRI", "\xe2\x81\xa6", "\\u2066"},
      {"RLI", "\xe2\x81\xa7", "\\u2067"},
      {"FSI", "\xe2\x81\xa8", "\\u2068"},
      {"PDI", "\xe2\x81\xa9", "\\u2069"},
      // Printable text around them stays as it is, right-to-left letters included.
      {"in a name", "evil\xe2\x80\xaegpj.exe", "evil\\u202egpj.exe"},
      {"latin", "caf\xc3\xa9 \xc2\xa0\xc2\xa1", "caf\xc3\xa9 \xc2\xa0\xc2\xa1"},
      {"hebrew and arabic", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85",
       "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"},
      {"next to the controls", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xb0", "\\u2029\xe2\x80\xaf\xe2\x81\xb0"},
      {"wide and astral", "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
      {"quotes and backslashes", "\"a\\b\"", "\"a\\b\""},
      // Bytes that are not UTF-8, one escape each.
      {"lone continuation byte",
       "a\x85"
       "b",
       "a\\x85b"},
      {"cut sequence", "a\xe2\x80", "a\\xe2\\x80"},
      {"overlong NUL", "\xc0\x80", "\\xc0\\x80"},
      {"overlong ESC", "\xc0\x9b", "\\xc0\\x9b"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeControls(c.in), c.want) << c.name;
    EXPECT_EQ(quote(c.in), c.name == "quotes and backslashes" ? "\"\\\"a\\\\b\\\"\"" : "\"" + c.want + "\"") << c.name;
    EXPECT_EQ(escapeControls(c.want), c.want) << c.name;
  }
}

// A printed JSON document: the characters the rule escapes and JSON leaves raw
// become \u escapes inside the strings; the document parses to the same values.
TEST(EscapeJsonControls, EscapesInsideStringsAndKeepsTheValues) {
  struct Case {
    std::string name, in, want;
  } cases[] = {
      {"plain", "{\n  \"a\": [\"b\", 1, null]\n}", "{\n  \"a\": [\"b\", 1, null]\n}"},
      {"escapes of the writer stay", "[\"\\u001b[2J\\r\\n\\\"\"]", "[\"\\u001b[2J\\r\\n\\\"\"]"},
      {"printable UTF-8 stays", "[\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\"]",
       "[\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\"]"},
      {"DEL", "[\"a\x7f\"]", "[\"a\\u007f\"]"},
      {"C1", "[\"\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f\"]", "[\"\\u0080\\u0085\\u009b\\u009f\"]"},
      {"bidi", "{\"n\xe2\x80\xae\": \"\xd8\x9c\xe2\x80\xaa\xe2\x80\xad\xe2\x81\xa6\xe2\x81\xa9\"}",
       "{\"n\\u202e\": \"\\u061c\\u202a\\u202d\\u2066\\u2069\"}"},
      {"line separator", "[\"\xe2\x80\xa8\"]", "[\"\\u2028\"]"},
      {"not UTF-8",
       "[\"a\xff"
       "b\"]",
       "[\"a\\ufffdb\"]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeJsonControls(c.in), c.want) << c.name;
    EXPECT_EQ(escapeJsonControls(c.want), c.want) << c.name;
    if (isValidUtf8(c.in)) {
      EXPECT_EQ(nlohmann::json::parse(c.want), nlohmann::json::parse(c.in)) << c.name;
    }
    // Every byte left is printable ASCII, JSON's own white space, or printable UTF-8.
    EXPECT_EQ(escapeControlsKeepLines(c.want), c.want) << c.name;
  }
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

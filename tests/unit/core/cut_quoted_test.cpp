// Cutting outside text before a message quotes it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/strings.hpp"

namespace vr::core {
namespace {

TEST(CutQuoted, KeepsShortTextAndCutsLongTextWhereACharacterBegins) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    const char* what;
    std::string text;
    size_t max;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty", "", 4, ""},
      {"shorter", "abc", 4, "abc"},
      {"exactly the limit", "abcd", 4, "abcd"},
      {"one byte over", "abcde", 4, "abcd\u2026 (1 more bytes)"},
      {"control characters are kept for the escaping after it", "\x01\x02\x03\x04\x05\x06", 4,
       "\x01\x02\x03\x04\u2026 (2 more bytes)"},
      // The limit falls inside the euro sign: it goes whole to the rest.
      {"a character across the limit", "ab" + euro + "cd", 4, "ab\u2026 (5 more bytes)"},
      {"a character ending at the limit", "a" + euro + "cd", 4, "a" + euro + "\u2026 (2 more bytes)"},
      // Bytes that are no UTF-8 (a run of continuation bytes) are cut where the limit says.
      {"not UTF-8", std::string(10, '\x80'), 4, std::string(4, '\x80') + "\u2026 (6 more bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cutQuoted(c.text, c.max), c.want);
  }
}

TEST(CutQuoted, BoundsAHugeTextToTheDefaultAndCountsTheRest) {
  const std::string huge(size_t{1} << 20, '\x01');
  const std::string cut = cutQuoted(huge);
  EXPECT_EQ(cut, std::string(kMaxQuotedBytes, '\x01') + "\u2026 (" + std::to_string(huge.size() - kMaxQuotedBytes) +
                     " more bytes)");
  // Escaped afterwards, the message stays a few kilobytes.
  EXPECT_LT(escapeControls(cut).size(), 5 * kMaxQuotedBytes);
  EXPECT_EQ(cutQuoted(std::string(kMaxQuotedBytes, 'x')), std::string(kMaxQuotedBytes, 'x'));
}

}  // namespace
}  // namespace vr::core

// The paths of supporting files as the Registry writes them ("/" between
// elements) are cleaned and bounded the same way on every system; on Windows
// platform::cleanPath would give "\" and hide the elements from the checks.
#include <gtest/gtest.h>

#include <string>

#include "platform/path.hpp"
#include "skills/plan.hpp"

namespace vr::skills {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CleanRegistryPath, KeepsSlashesOnEverySystem) {
  struct Case {
    std::string path, clean;
  };
  for (const Case& c : {Case{"", "."}, Case{".", "."}, Case{"docs/guide.md", "docs/guide.md"},
                        Case{"./docs//guide.md", "docs/guide.md"}, Case{"a/./b/", "a/b"}, Case{"a/b/../c", "a/c"},
                        Case{"a/..", "."}, Case{"../a", "../a"}, Case{"a/../../b", "../b"}, Case{"/a/../..", "/"},
                        Case{"//a", "/a"}, Case{"a\\b", "a\\b"}}) {
    EXPECT_EQ(cleanRegistryPath(c.path), c.clean) << '"' << c.path << '"';
#ifndef _WIN32
    // On Linux it is the platform's own cleaning.
    EXPECT_EQ(cleanRegistryPath(c.path), platform::cleanPath(c.path)) << '"' << c.path << '"';
#endif
  }
}

// The depth bound counts the Registry's elements on Windows too.
TEST(CleanRegistryPath, DepthBoundHoldsOnEverySystem) {
  EXPECT_TRUE(isSafeRelativeFilePath(repeat("d/", 31) + "f"));
  EXPECT_FALSE(isSafeRelativeFilePath(repeat("d/", 32) + "f"));
  EXPECT_TRUE(isSafeRelativeFilePath(repeat("d//", 31) + "f"));
  EXPECT_FALSE(isSafeRelativeFilePath("a/b/../../.."));
  EXPECT_TRUE(isSafeRelativeFilePath("a/..b"));
}

}  // namespace
}  // namespace vr::skills

// The lexical path functions: Go's filepath rules for Clean, Join, Dir and
// Base, and absPath against the current folder.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/path.hpp"

namespace vr::platform {
namespace {

// One input and its expected output, shared by the single-argument path tests below.
struct Case {
  const char* in;
  const char* want;
};

TEST(CleanPath, FollowsGoRules) {
  // Rooted paths cannot climb above the root ("/.." gives "/"), while relative ones keep leading
  // dot-dot segments ("a/../.." gives ".."). An element that only starts with dots, like "..a", is
  // an ordinary name.
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a", "a"},
      {"a/", "a"},
      {"a//b", "a/b"},
      {"./a/./b/.", "a/b"},
      {"a/b/..", "a"},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"a/../../b", "../b"},
      {"/..", "/"},
      {"/../a/..", "/"},
      {"/a/b/../c/", "/a/c"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"..a/b", "..a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << '"' << c.in << '"';
}

TEST(JoinPath, JoinsAndCleansSkippingEmptyParts) {
  struct JoinCase {
    const char* a;
    const char* b;
    const char* want;
  };
  // An empty part adds no separator. A slash at the end of one part or the start of the next
  // collapses into one ("a/" + "/b" gives "a/b"), because the joined text is cleaned.
  const JoinCase cases[] = {
      {"", "", "."},    {"a", "", "a"},         {"", "b", "b"},          {"a", "b", "a/b"},  {"a/", "/b", "a/b"},
      {"/", "b", "/b"}, {"a/b", "../c", "a/c"}, {"/a", "../../..", "/"}, {"a", "/b", "a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(joinPath(c.a, c.b), c.want) << '"' << c.a << "\" + \"" << c.b << '"';
  // Any number of parts may be joined: "/base/x/../y/z" is cleaned, so ".." cancels "x".
  EXPECT_EQ(joinPath("/base", "x", "..", "y/z"), "/base/y/z");
}

TEST(DirName, DropsTheLastElementAndCleans) {
  // dirName drops everything after the last slash and then cleans. So "a/b/" gives "a/b", because
  // the dropped element is empty, and "./a/../b/c" gives "b".
  const Case cases[] = {
      {"", "."},          {"a", "."},      {"/", "/"},    {"/a", "/"},         {"a/b", "a"},
      {"/a/b/c", "/a/b"}, {"a/b/", "a/b"}, {"a//b", "a"}, {"./a/../b/c", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(dirName(c.in), c.want) << '"' << c.in << '"';
}

TEST(BaseName, IsTheLastElementWithoutTrailingSeparators) {
  // Trailing slashes are stripped before the last element is taken. A path made only of slashes
  // gives "/", and an empty one gives ".".
  const Case cases[] = {
      {"", "."}, {"/", "/"}, {"//", "/"}, {"a", "a"}, {"a/b", "b"}, {"/a/b/", "b"}, {"a/b//", "b"}, {".x", ".x"},
  };
  for (const auto& c : cases) EXPECT_EQ(baseName(c.in), c.want) << '"' << c.in << '"';
}

TEST(IsAbsPath, OnlyALeadingSeparatorCounts) {
  EXPECT_TRUE(isAbsPath("/"));
  EXPECT_TRUE(isAbsPath("/a/b"));
  EXPECT_FALSE(isAbsPath(""));
  EXPECT_FALSE(isAbsPath("a/b"));
  EXPECT_FALSE(isAbsPath("./a"));
  EXPECT_FALSE(isAbsPath("~/a"));
}

TEST(AbsPath, CleansAbsolutePathsAndAnchorsRelativeOnesAtTheCurrentFolder) {
  EXPECT_EQ(absPath("/a/./b/../c/").value(), "/a/c");
  const std::string cwd = std::filesystem::current_path().string();
  // Relative inputs are joined to the process's working folder before cleaning. The expectations
  // are therefore built from current_path, and ".." yields that folder's parent.
  EXPECT_EQ(absPath("x/../y").value(), cleanPath(cwd + "/y"));
  EXPECT_EQ(absPath("").value(), cleanPath(cwd));
  EXPECT_EQ(absPath("..").value(), dirName(cwd));
}

}  // namespace
}  // namespace vr::platform

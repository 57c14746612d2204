// platform/path on Windows (platform/win/path.cpp): drives, shares and
// device paths, both separators.
#include "platform/path.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/environment.hpp"

namespace vr::platform {
namespace {

struct Case {
  std::string in;
  std::string want;
};

TEST(WindowsPath, CleanKeepsTheVolumeAndUsesBackslashes) {
  const std::vector<Case> cases = {
      {"", "."},
      {"a/b/../c", "a\\c"},
      {"a\\.\\b\\\\c\\", "a\\b\\c"},
      {"../../x", "..\\..\\x"},
      {"C:", "C:."},
      {"C:/", "C:\\"},
      {"c:\\..\\..\\x", "c:\\x"},  // nothing above a root
      {"C:x\\..\\..", "C:.."},     // relative to the drive's current folder
      {"\\x/y", "\\x\\y"},         // the current drive's root
      {"//host/share", "\\\\host\\share"},
      {"\\\\host\\share\\", "\\\\host\\share\\"},
      {"\\\\host\\share\\a\\..\\..\\b", "\\\\host\\share\\b"},  // the share is never left
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
      {"\\\\?\\UNC\\host\\share\\a\\.", "\\\\?\\UNC\\host\\share\\a"},
      {"a/../c:x", ".\\c:x"},  // never turns into a drive
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

TEST(WindowsPath, AbsoluteMeansADriveWithASeparatorOrTwoSeparators) {
  for (const char* p : {"C:\\", "c:/x", "\\\\host\\share", "//host/share/x", "\\\\?\\C:\\x", "\\\\.\\pipe\\p"}) {
    EXPECT_TRUE(isAbsPath(p)) << p;
  }
  for (const char* p : {"", "x", "C:", "C:x", "\\x", "/x", "..\\x", "1:\\x", "\\\\host"}) {
    EXPECT_FALSE(isAbsPath(p)) << p;
  }
}

TEST(WindowsPath, JoinDirAndBase) {
  const std::vector<std::vector<std::string>> joins = {
      {"a", "b", "a\\b"},
      {"a\\", "\\b", "a\\b"},
      {"\\", "\\host\\share", "\\host\\share"},  // two elements never make a share
      {"C:", "x", "C:x"},
      {"C:\\Users\\me", ".claude/skills", "C:\\Users\\me\\.claude\\skills"},
      {"", "b/c", "b\\c"},
      {"a", "", "a"},
  };
  for (const auto& j : joins) EXPECT_EQ(joinPath(j[0], j[1]), j[2]) << j[0] << " + " << j[1];

  const std::vector<Case> dirs = {
      {"x", "."},       {"a\\b", "a"},
      {"a/b/", "a\\b"}, {"C:\\x", "C:\\"},
      {"C:x", "C:."},   {"\\\\host\\share\\x", "\\\\host\\share\\"},
      {"C:\\", "C:\\"}, {"\\\\host\\share", "\\\\host\\share"},
  };
  for (const Case& c : dirs) EXPECT_EQ(dirName(c.in), c.want) << c.in;

  const std::vector<Case> bases = {
      {"", "."}, {"a\\b", "b"}, {"a/b/", "b"}, {"C:\\", "\\"}, {"C:", "\\"}, {"\\\\host\\share", "\\"}, {"x", "x"},
  };
  for (const Case& c : bases) EXPECT_EQ(baseName(c.in), c.want) << c.in;
}

TEST(WindowsPath, AbsoluteAgainstTheCurrentFolder) {
  auto cwd = currentDir();
  ASSERT_TRUE(cwd.has_value()) << cwd.error().message();
  ASSERT_GE(cwd->size(), 3u);
  const std::string drive = cwd->substr(0, 2);  // "Z:" under Wine, often "C:"

  auto relative = absPath("a/b/../c");
  ASSERT_TRUE(relative.has_value()) << relative.error().message();
  EXPECT_EQ(*relative, joinPath(*cwd, "a\\c"));

  auto rooted = absPath("\\x\\y");  // the current drive's root
  ASSERT_TRUE(rooted.has_value()) << rooted.error().message();
  EXPECT_EQ(*rooted, drive + "\\x\\y");

  auto already = absPath("C:/a/./b");
  ASSERT_TRUE(already.has_value());
  EXPECT_EQ(*already, "C:\\a\\b");

  auto here = absPath("");
  ASSERT_TRUE(here.has_value());
  EXPECT_EQ(*here, cleanPath(*cwd));
}

// A project path on a network share: absolute as written, in each of its
// forms, cleaned without leaving the share, never joined to the current folder.
TEST(WindowsPath, NetworkPathsAreAbsoluteAsWritten) {
  const std::vector<Case> cases = {
      {"\\\\host\\share", "\\\\host\\share"},
      {"\\\\host\\share\\", "\\\\host\\share\\"},
      {"//host/share/a/./b/", "\\\\host\\share\\a\\b"},
      {"\\\\host\\share\\a\\..\\..\\..\\b", "\\\\host\\share\\b"},
      {"\\\\host/share\\a", "\\\\host\\share\\a"},
      {"\\\\?\\UNC\\host\\share\\a\\..\\b", "\\\\?\\UNC\\host\\share\\b"},
      {"\\\\.\\UNC\\host\\share\\a", "\\\\.\\UNC\\host\\share\\a"},
      {"\\\\localhost\\C$\\Users\\me\\..\\project", "\\\\localhost\\C$\\Users\\project"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(isAbsPath(c.in)) << c.in;
    auto abs = absPath(c.in);
    ASSERT_TRUE(abs.has_value()) << c.in << ": " << abs.error().message();
    EXPECT_EQ(*abs, c.want) << c.in;
  }
  // The skills folders of a project on a share.
  EXPECT_EQ(joinPath("\\\\host\\share", ".agents/skills"), "\\\\host\\share\\.agents\\skills");
  EXPECT_EQ(joinPath("\\\\host\\share\\", ".github"), "\\\\host\\share\\.github");
  EXPECT_EQ(joinPath("\\\\?\\UNC\\host\\share", ".claude"), "\\\\?\\UNC\\host\\share\\.claude");
}

}  // namespace
}  // namespace vr::platform

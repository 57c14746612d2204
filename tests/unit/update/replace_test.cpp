/*
 * Checks replaceExecutable, which swaps an executable's file for new bytes by way of hidden ".new"
 * and ".old" side files in the same directory. The fixture writes a script that prints 1.0.0 and
 * makes it executable, so running it shows which version is in place. ReplaceOps::system()
 * supplies the real file operations. Tests override rename, remove or hide to fail at a chosen
 * step, then check what is left in the directory.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/file.hpp"
#include "support/fake_github.hpp"
#include "support/testutil.hpp"
#include "update/replace.hpp"

namespace vr::update {
namespace {

using vr::test::TempDir;

// Uses lstat, so a dangling symbolic link still counts as present.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

using test::modeOf;

struct ReplaceTest : ::testing::Test {
  TempDir dir;
  std::string exe = dir.sub("velmor-registry");
  std::string newFile = dir.sub(".velmor-registry.new");
  std::string oldFile = dir.sub(".velmor-registry.old");

  void SetUp() override {
    vr::test::writeFile(exe, testing::versionScript("1.0.0"));
    ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
  }
  std::string runExe() { return vr::test::run({exe}).out; }
};

TEST_F(ReplaceTest, NewExecutableRunsAndNoSideFileRemains) {
  ASSERT_EQ(runExe(), "1.0.0\n");
  auto st = replaceExecutable(exe, testing::versionScript("1.4.0"));
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(runExe(), "1.4.0\n");
  EXPECT_EQ(modeOf(exe), 0755u);
  EXPECT_FALSE(exists(newFile));
  EXPECT_FALSE(exists(oldFile));
}

// A stale .old file and a .new that links to a missing file are both cleared. The link's target is
// never created, and only the executable remains afterwards.
TEST_F(ReplaceTest, LeftoversOfAnEarlierRunAreCleared) {
  vr::test::writeFile(oldFile, "left by the last update");
  ASSERT_EQ(::symlink(dir.sub("elsewhere").c_str(), newFile.c_str()), 0);  // never followed
  auto st = replaceExecutable(exe, testing::versionScript("1.4.0"));
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(runExe(), "1.4.0\n");
  EXPECT_FALSE(exists(oldFile));
  EXPECT_FALSE(exists(dir.sub("elsewhere")));
  EXPECT_EQ(platform::listDir(dir.path()).value(), std::vector<std::string>{"velmor-registry"});
}

// Only the rename of the .new file onto the executable fails, with EACCES. The error keeps its
// permission kind, the old executable is back in place and no side file remains.
TEST_F(ReplaceTest, AFailedFinalRenameRestoresTheOldExecutable) {
  ReplaceOps ops = ReplaceOps::system();
  ops.rename = [&](const std::string& from, const std::string& to) -> core::Status {
    if (from == newFile) return core::fail(core::sysError("rename " + from + " " + to, EACCES));
    return platform::renamePath(from, to);
  };
  auto st = replaceExecutable(exe, testing::versionScript("1.4.0"), ops);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "rename " + newFile + " " + exe + ": Permission denied");
  EXPECT_TRUE(core::isPermission(st.error()));
  EXPECT_EQ(runExe(), "1.0.0\n");
  EXPECT_EQ(platform::listDir(dir.path()).value(), std::vector<std::string>{"velmor-registry"});
}

// Every rename fails, so the swap never starts. The executable keeps printing the old version and
// no side file is left.
TEST_F(ReplaceTest, AFailureBeforeTheSwapLeavesTheExecutableUntouched) {
  ReplaceOps ops = ReplaceOps::system();
  ops.rename = [&](const std::string& from, const std::string& to) -> core::Status {
    return core::fail(core::sysError("rename " + from + " " + to, EXDEV));
  };
  auto st = replaceExecutable(exe, testing::versionScript("1.4.0"), ops);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(runExe(), "1.0.0\n");
  EXPECT_EQ(platform::listDir(dir.path()).value(), std::vector<std::string>{"velmor-registry"});
}

// Removing .old fails with EBUSY only once the new version answers, which is the deletion after
// the swap. replaceExecutable still succeeds and passes that path to hide instead, and the old
// file stays runnable.
TEST_F(ReplaceTest, AnOldFileThatCannotBeDeletedIsHidden) {
  ReplaceOps ops = ReplaceOps::system();
  std::vector<std::string> hidden;
  ops.remove = [&](const std::string& path) -> core::Status {
    if (path == oldFile && exists(exe) && runExe() == "1.4.0\n")
      return core::fail(core::sysError("remove " + path, EBUSY));
    return platform::removeFile(path);
  };
  ops.hide = [&](const std::string& path) -> core::Status {
    hidden.push_back(path);
    return {};
  };
  auto st = replaceExecutable(exe, testing::versionScript("1.4.0"), ops);
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(runExe(), "1.4.0\n");
  EXPECT_EQ(hidden, std::vector<std::string>{oldFile});
  EXPECT_EQ(vr::test::run({oldFile}).out, "1.0.0\n");
}

}  // namespace
}  // namespace vr::update

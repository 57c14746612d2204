// A folder reached through the administrative share of its drive
// (\\localhost\C$\...): Wine serves no such share (its UNC paths come from the
// prefix's dosdevices\unc, which WineSync.ProjectOnANetworkShare uses), so
// these run on a real Windows machine only (ctest -L windows-real) and say
// so when skipped.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/file.hpp"
#include "platform/links.hpp"
#include "platform/path.hpp"
#include "windows/support/scratch.hpp"

namespace vr::platform {
namespace {

using testing::ScratchFolder;

// `path` ("C:\...") through the administrative share of its drive.
std::string throughShare(const std::string& path) {
  return "\\\\localhost\\" + path.substr(0, 1) + "$" + path.substr(2);
}

TEST(AdministrativeShareOnWindows, FilesWrittenThroughTheShareAreTheDrivesFiles) {
  if (testing::runningUnderWine())
    GTEST_SKIP() << "needs a real Windows machine: Wine serves no administrative shares (\\\\localhost\\C$)";
  ScratchFolder dir;
  ASSERT_GE(dir.path().size(), 3u);
  ASSERT_EQ(dir.path()[1], ':') << dir.path();
  const std::string share = throughShare(dir.path());
  ASSERT_TRUE(isAbsPath(share));
  auto made = mkdirAll(joinPath(share, ".agents\\skills\\alpha"), 0755);
  ASSERT_TRUE(made) << share << ": " << made.error().message();
  ASSERT_TRUE(writeFile(joinPath(share, ".agents\\skills\\alpha\\SKILL.md"), "x", 0644));
  EXPECT_EQ(readFile(dir / ".agents\\skills\\alpha\\SKILL.md", 10).value_or("<error>"), "x");
  // One folder by volume and file identity, so a project named through the
  // share is the home folder when the home folder is what it names.
  EXPECT_TRUE(sameFile(share, dir.path()));
  EXPECT_TRUE(sameFile(joinPath(share, ".agents"), dir / ".agents"));
  EXPECT_FALSE(sameFile(joinPath(share, ".agents"), dir.path()));
  ASSERT_TRUE(removeAll(joinPath(share, ".agents")));
  EXPECT_FALSE(statPath(dir / ".agents"));
}

}  // namespace
}  // namespace vr::platform

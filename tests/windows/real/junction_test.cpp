// Directory junctions made and read back by the system: Wine's file systems
// take no reparse points, so these run on a real Windows machine only
// (ctest -L windows-real) and say so when skipped.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/copy.hpp"
#include "platform/file.hpp"
#include "platform/links.hpp"
#include "platform/path.hpp"
#include "platform/win/text.hpp"
#include "windows/support/scratch.hpp"

namespace vr::platform {
namespace {

using testing::ScratchFolder;

// Each test here is skipped under Wine before its body runs, because SetUp runs first and a skip
// from SetUp stops the test body.
class JunctionOnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::runningUnderWine()) GTEST_SKIP() << "needs a real Windows machine: Wine cannot make junctions";
  }
};

TEST_F(JunctionOnWindows, MadeReadBackAndTakenAwayAsALink) {
  ScratchFolder dir;
  ASSERT_TRUE(mkdirAll(dir / "content\\skill", 0755));
  ASSERT_TRUE(writeFile(dir / "content\\skill\\SKILL.md", "x", 0644));
  // The link is created on an existing directory, and the tests read it back as a junction; the
  // target comes first, then the new link's path.
  auto made = createLink(dir / "content\\skill", dir / "link");
  ASSERT_TRUE(made) << made.error().message();
  auto target = readLinkTarget(dir / "link");
  ASSERT_TRUE(target) << target.error().message();
  EXPECT_EQ(*target, dir / "content\\skill");
  auto info = lstatPath(dir / "link");
  ASSERT_TRUE(info);
  // lstatPath reports the link itself: a symlink and not a directory, while statPath on the next
  // lines follows it to the folder.
  EXPECT_TRUE(info->isSymlink);
  EXPECT_FALSE(info->isDir);
  EXPECT_TRUE(statPath(dir / "link")->isDir);
  EXPECT_TRUE(sameFile(dir / "link", dir / "content\\skill"));
  // The upper-case spelling is expected to match the stored target, so link paths are compared
  // regardless of case.
  EXPECT_TRUE(sameLinkPath(*target, dir / "CONTENT\\SKILL"));
  EXPECT_EQ(*readFile(dir / "link\\SKILL.md", 10), "x");
  auto entries = listDirEntries(dir.path());
  ASSERT_TRUE(entries);
  bool listed = false;
  for (const DirEntry& e : *entries) {
    if (e.name != "link") continue;
    listed = true;
    EXPECT_EQ(e.kind, EntryKind::Symlink);
  }
  EXPECT_TRUE(listed);
  // Removing the link takes the link only.
  ASSERT_TRUE(removeAll(dir / "link"));
  EXPECT_TRUE(statPath(dir / "content\\skill\\SKILL.md"));
  ASSERT_TRUE(createLink(dir / "content\\skill", dir / "link2"));
  ASSERT_TRUE(removeFile(dir / "link2"));
  EXPECT_TRUE(statPath(dir / "content\\skill\\SKILL.md"));
}

TEST_F(JunctionOnWindows, RemoveAllNeverFollowsAJunctionInsideTheTree) {
  ScratchFolder dir;
  ASSERT_TRUE(mkdirAll(dir / "outside", 0755));
  ASSERT_TRUE(writeFile(dir / "outside\\keep", "keep", 0644));
  ASSERT_TRUE(mkdirAll(dir / "tree\\sub", 0755));
  // The junction points out of the tree, so removeAll must drop the link without descending into
  // outside.
  ASSERT_TRUE(createLink(dir / "outside", dir / "tree\\sub\\escape"));
  ASSERT_TRUE(removeAll(dir / "tree"));
  EXPECT_EQ(*readFile(dir / "outside\\keep", 10), "keep");
}

TEST_F(JunctionOnWindows, ReadFileRefusesAJunctionInTheLastPlace) {
  ScratchFolder dir;
  ASSERT_TRUE(mkdirAll(dir / "target", 0755));
  ASSERT_TRUE(createLink(dir / "target", dir / "link"));
  // With FinalLink::Refuse, a link as the last path component fails with the ELOOP-style error
  // instead of being followed.
  auto got = readFile(dir / "link", 10, FinalLink::Refuse);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().sysError(), std::errc::too_many_symbolic_link_levels);
}

TEST_F(JunctionOnWindows, CopyTreeCopiesAJunctionAsAJunction) {
  ScratchFolder dir;
  ASSERT_TRUE(mkdirAll(dir / "outside", 0755));
  ASSERT_TRUE(writeFile(dir / "outside\\secret", "secret", 0644));
  ASSERT_TRUE(mkdirAll(dir / "src", 0755));
  ASSERT_TRUE(createLink(dir / "outside", dir / "src\\link"));
  // If the copy followed the link, reading outside\secret (6 bytes) would change budget.bytes, so
  // an unchanged 100 shows only the link was copied.
  CopyBudget budget{100, 100};
  auto st = copyTree(dir / "src", dir / "dst", budget);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(lstatPath(dir / "dst\\link")->isSymlink);
  EXPECT_EQ(*readLinkTarget(dir / "dst\\link"), dir / "outside");
  EXPECT_EQ(budget.bytes, 100u);  // nothing read through the link
}

}  // namespace
}  // namespace vr::platform

// platform/dir_handle on Windows (platform/win/dir_handle.cpp): a folder
// held by its handle and what is opened relative to it.
#include "platform/dir_handle.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/file.hpp"
#include "platform/path.hpp"
#include "platform/win/text.hpp"
#include "windows/support/scratch.hpp"

namespace vr::platform {
namespace {

using testing::ScratchFolder;

TEST(WindowsDirHandle, ListsStatsAndReadsRelativeToTheHeldFolder) {
  ScratchFolder dir;
  ASSERT_TRUE(mkdirAll(dir / "root\\sub", 0755));
  ASSERT_TRUE(writeFile(dir / "root\\sub\\a.txt", "alpha", 0644));
  ASSERT_TRUE(writeFile(dir / "root\\b", "", 0644));
  auto root = DirHandle::open(dir / "root");
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(*root->names(), (std::vector<std::string>{"b", "sub"}));
  EXPECT_EQ(*root->names(), (std::vector<std::string>{"b", "sub"}));  // read again from the start
  EXPECT_EQ(root->stat()->kind, EntryKind::Dir);
  auto file = root->statAt("sub\\a.txt");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->kind, EntryKind::Regular);
  EXPECT_EQ(file->size, 5u);
  auto byPath = lstatData(dir / "root\\sub\\a.txt");
  ASSERT_TRUE(byPath);
  EXPECT_EQ(byPath->ino, file->ino);
  EXPECT_EQ(byPath->dev, file->dev);
  EXPECT_EQ(byPath->mtimeNs, file->mtimeNs);
  EXPECT_GT(file->mtimeNs, int64_t{1600000000} * 1000000000);

  auto sub = root->openAt("sub");
  ASSERT_TRUE(sub) << sub.error().message();
  EXPECT_EQ(sub->path(), dir / "root\\sub");
  EXPECT_EQ(*sub->readRegularAt("a.txt", 5), "alpha");
  auto tooLarge = sub->readRegularAt("a.txt", 4);
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error().message(), "read " + (dir / "root\\sub\\a.txt") + ": larger than 4 bytes");
  auto folder = root->readRegularAt("sub", 100);
  ASSERT_FALSE(folder);
  EXPECT_FALSE(root->openAt("b"));  // a file is no folder

  // One name at a time: nothing leaves the held folder.
  for (const std::string name : {"..", ".", "sub\\a.txt", "../root"}) {
    EXPECT_FALSE(root->openAt(name)) << name;
    EXPECT_FALSE(root->readRegularAt(name, 100)) << name;
  }
  auto missing = root->statAt("nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(core::isNotExist(missing.error()));
}

TEST(WindowsDirHandle, TheHeldFolderStaysTheSameWhenItsPathIsReplaced) {
  ScratchFolder dir;
  ASSERT_TRUE(mkdirAll(dir / "held", 0755));
  ASSERT_TRUE(writeFile(dir / "held\\mine", "mine", 0644));
  auto held = DirHandle::open(dir / "held");
  ASSERT_TRUE(held);
  // The folder moves away and another takes its name.
  ASSERT_TRUE(renamePath(dir / "held", dir / "moved"));
  ASSERT_TRUE(mkdirAll(dir / "held", 0755));
  ASSERT_TRUE(writeFile(dir / "held\\mine", "other", 0644));
  EXPECT_EQ(*held->readRegularAt("mine", 100), "mine");
}

TEST(WindowsDirHandle, AppendAddsToTheEnd) {
  ScratchFolder dir;
  ASSERT_TRUE(appendToFile(dir / "log", "one\n", 0600));
  ASSERT_TRUE(appendToFile(dir / "log", "two\n", 0600));
  EXPECT_EQ(*readFile(dir / "log", 100), "one\ntwo\n");
  ASSERT_TRUE(mkdirOne(dir / "folder", 0755));
  EXPECT_FALSE(appendToFile(dir / "folder", "x", 0600));
}

}  // namespace
}  // namespace vr::platform

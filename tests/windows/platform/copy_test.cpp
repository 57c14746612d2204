// platform/copy on Windows (platform/win/copy.cpp).
#include "platform/copy.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/dir_handle.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"
#include "platform/win/text.hpp"
#include "windows/support/scratch.hpp"

namespace vr::platform {
namespace {

using testing::ScratchFolder;

TEST(WindowsCopyTree, KeepsBytesTimesAndTheReadOnlyAttribute) {
  ScratchFolder dir;
  const std::string src = dir / "src\\skill";
  const std::string binary("\0\x01\xff\r\ndata", 9);
  ASSERT_TRUE(mkdirAll(src + "\\bin\\empty", 0755));
  ASSERT_TRUE(writeFile(src + "\\SKILL.md", "text", 0644));
  ASSERT_TRUE(writeFile(src + "\\bin\\tool", binary, 0644));
  ASSERT_TRUE(writeFile(src + "\\locked", "l", 0444));
  // An old write time, which the copy keeps.
  {
    HANDLE h = CreateFileW(win::toUtf16(src + "\\SKILL.md").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME old{};
    old.dwHighDateTime = 0x01D00000;  // 2014
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &old));
    CloseHandle(h);
  }
  ASSERT_TRUE(mkdirOne(dir / "dst", 0755));
  CopyBudget budget{1 << 20, 100};
  auto st = copyTree(src, dir / "dst\\skill", budget);
  ASSERT_TRUE(st) << st.error().message();
  const std::string dst = dir / "dst\\skill";
  EXPECT_EQ(*readFile(dst + "\\SKILL.md", 100), "text");
  EXPECT_EQ(*readFile(dst + "\\bin\\tool", 100), binary);
  EXPECT_EQ(*readFile(dst + "\\locked", 100), "l");
  EXPECT_EQ(statPath(dst + "\\locked")->mode, 0444u);
  EXPECT_EQ(statPath(dst + "\\SKILL.md")->mode, 0666u);
  EXPECT_TRUE(statPath(dst + "\\bin\\empty")->isDir);
  EXPECT_EQ(lstatData(dst + "\\SKILL.md")->mtimeNs, lstatData(src + "\\SKILL.md")->mtimeNs);
  EXPECT_EQ(budget.bytes, (1u << 20) - 4 - binary.size() - 1);
  EXPECT_EQ(budget.entries, 100u - 6);  // skill, SKILL.md, bin, tool, empty, locked
}

TEST(WindowsCopyTree, StopsAtTheBudgetAndNeverReplaces) {
  ScratchFolder dir;
  ASSERT_TRUE(mkdirAll(dir / "src", 0755));
  ASSERT_TRUE(writeFile(dir / "src\\a", "12345", 0644));
  ASSERT_TRUE(writeFile(dir / "src\\b", "12345", 0644));
  // Bytes for one file only; entries for the folder and one file only.
  const std::vector<CopyBudget> budgets = {{9, 100}, {100, 2}};
  int i = 0;
  for (CopyBudget budget : budgets) {
    const std::string to = dir / ("dst" + std::to_string(i++));
    auto st = copyTree(dir / "src", to, budget);
    ASSERT_FALSE(st) << to;
    // The entry that did not fit is one of the two files, whichever came second.
    const std::string& msg = st.error().message();
    EXPECT_TRUE(msg == "copy " + (dir / "src\\a") + ": more than the copy may take" ||
                msg == "copy " + (dir / "src\\b") + ": more than the copy may take")
        << msg;
    ASSERT_TRUE(removeAll(to));
  }
  ASSERT_TRUE(mkdirOne(dir / "there", 0755));
  CopyBudget budget{100, 100};
  auto taken = copyTree(dir / "src", dir / "there", budget);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().sysError(), std::errc::file_exists);
}

}  // namespace
}  // namespace vr::platform

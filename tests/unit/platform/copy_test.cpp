/*
 * These tests check copyTree, which copies a tree to a destination that must not exist yet. It
 * keeps bytes, permission bits, fifos and sparse holes, and copies links as links without
 * following them. Each entry and each data byte is drawn from a CopyBudget, and the copy fails
 * once either count would be exceeded.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/copy.hpp"
#include "support/testutil.hpp"

namespace vr::platform {
namespace {

namespace fs = std::filesystem;

using test::modeOf;

TEST(CopyTree, KeepsBytesModesAndLinksAsLinks) {
  test::TempDir dir;
  const std::string src = dir.sub("src/skill");
  // The literal is split so that \xff is not read together with the hex digits "da" that follow.
  // The explicit length 7 keeps the embedded NUL.
  const std::string binary(
      "\0\x01\xff"
      "data",
      7);
  test::writeFile(src + "/SKILL.md", "text");
  test::writeFile(src + "/bin/tool", binary);
  fs::permissions(src + "/bin/tool", fs::perms(0750));
  test::writeFile(src + "/private", "p");
  fs::permissions(src + "/private", fs::perms(0600));
  fs::permissions(src + "/bin", fs::perms(0710));
  test::writeFile(dir.sub("outside/secret"), "secret");
  fs::create_symlink(dir.sub("outside/secret"), src + "/file-link");
  fs::create_directory_symlink(dir.sub("outside"), src + "/dir-link");
  fs::create_symlink("../nowhere", src + "/dangling");
  ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0640), 0);
  fs::create_directories(dir.sub("dst"));

  // The budget is 1 MiB of data and 100 entries.
  CopyBudget budget{1 << 20, 100};
  ASSERT_TRUE(copyTree(src, dir.sub("dst/skill"), budget));
  const std::string dst = dir.sub("dst/skill");
  EXPECT_EQ(test::readFile(dst + "/SKILL.md"), "text");
  EXPECT_EQ(test::readFile(dst + "/bin/tool"), binary);
  EXPECT_EQ(modeOf(dst + "/bin/tool", 0777), 0750u);
  EXPECT_EQ(modeOf(dst + "/private", 0777), 0600u);
  EXPECT_EQ(modeOf(dst + "/bin", 0777), 0710u);
  EXPECT_EQ(modeOf(dst, 0777), modeOf(src, 0777));
  EXPECT_EQ(fs::read_symlink(dst + "/file-link"), dir.sub("outside/secret"));
  EXPECT_EQ(fs::read_symlink(dst + "/dir-link"), dir.sub("outside"));
  EXPECT_EQ(fs::read_symlink(dst + "/dangling"), "../nowhere");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dst + "/pipe")));
  // The links' targets were neither copied nor touched.
  EXPECT_EQ(test::readFile(dir.sub("outside/secret")), "secret");
  // Worked: data bytes are 4 ("text") + 7 (binary) + 1 ("p") = 12. The links and the fifo cost
  // none. The 9 entries are the root, SKILL.md, bin, tool, private, three links and the pipe.
  EXPECT_EQ(budget.bytes, (1u << 20) - 4 - binary.size() - 1);
  EXPECT_EQ(budget.entries, 100u - 9);
}

TEST(CopyTree, ALinkGivenAsTheEntryIsCopiedAsALink) {
  test::TempDir dir;
  fs::create_directories(dir.sub("outside"));
  fs::create_directory_symlink(dir.sub("outside"), dir.sub("entry"));
  fs::create_directories(dir.sub("dst"));
  CopyBudget budget{100, 10};
  // A link passed as the root is recreated as a link, not copied as the folder it points to.
  ASSERT_TRUE(copyTree(dir.sub("entry"), dir.sub("dst/entry"), budget));
  EXPECT_TRUE(fs::is_symlink(dir.sub("dst/entry")));
  EXPECT_EQ(fs::read_symlink(dir.sub("dst/entry")), dir.sub("outside"));
}

TEST(CopyTree, StopsAtItsBudget) {
  test::TempDir dir;
  test::writeFile(dir.sub("src/a"), std::string(100, 'a'));
  test::writeFile(dir.sub("src/b"), std::string(100, 'b'));
  fs::create_directories(dir.sub("dst"));
  // 150 bytes fit the first 100-byte file but not the second. Two entries cannot hold the root
  // plus two files. {200, 3} fits exactly, so a budget reaching zero is allowed.
  CopyBudget bytes{150, 100};
  auto st = copyTree(dir.sub("src"), dir.sub("dst/bytes"), bytes);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("more than the copy may take"), std::string::npos);
  CopyBudget entries{1000, 2};
  EXPECT_FALSE(copyTree(dir.sub("src"), dir.sub("dst/entries"), entries));
  CopyBudget enough{200, 3};
  EXPECT_TRUE(copyTree(dir.sub("src"), dir.sub("dst/enough"), enough));
}

TEST(CopyTree, NeverReplacesWhatIsAtTheTarget) {
  test::TempDir dir;
  test::writeFile(dir.sub("src/a"), "a");
  fs::create_directories(dir.sub("dst/skill"));
  CopyBudget budget{100, 10};
  // An existing folder at the destination is refused. So is a link to a folder, and nothing is
  // written through it.
  EXPECT_FALSE(copyTree(dir.sub("src"), dir.sub("dst/skill"), budget));
  fs::create_directories(dir.sub("elsewhere"));
  fs::create_directory_symlink(dir.sub("elsewhere"), dir.sub("dst/linked"));
  EXPECT_FALSE(copyTree(dir.sub("src"), dir.sub("dst/linked"), budget));
  EXPECT_TRUE(fs::is_empty(dir.sub("elsewhere")));
}

TEST(CopyTree, KeepsTheHolesOfASparseFileAndCountsOnlyItsData) {
  test::TempDir dir;
  // 1 GiB long, three stretches of data: at the start, in the middle and at
  // the very end.
  const off_t size = off_t{1} << 30;
  const std::string src = dir.sub("src/sparse");
  test::writeFile(src, "");
  {
    const int fd = ::open(src.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "middle", 6, size / 2), 6);
    ASSERT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
    ::close(fd);
  }
  struct stat srcSt {};
  ASSERT_EQ(::stat(src.c_str(), &srcSt), 0);
  // st_blocks counts 512-byte units. If the whole length is allocated, the filesystem keeps no
  // holes and the test cannot tell.
  if (static_cast<off_t>(srcSt.st_blocks) * 512 >= size) GTEST_SKIP() << "the temporary folder keeps no holes";
  // A hole that ends the file.
  test::writeFile(dir.sub("src/trailing-hole"), "data");
  ASSERT_EQ(::truncate(dir.sub("src/trailing-hole").c_str(), 1 << 20), 0);
  fs::create_directories(dir.sub("dst"));

  CopyBudget budget{1 << 20, 10};
  ASSERT_TRUE(copyTree(dir.sub("src"), dir.sub("dst/src"), budget));
  const std::string dst = dir.sub("dst/src/sparse");
  struct stat st {};
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_LT(st.st_blocks * 512, off_t{16} << 20);  // the holes stayed holes
  const int fd = ::open(dst.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto at = [&](off_t offset, size_t n) {
    std::string out(n, '\0');
    EXPECT_EQ(::pread(fd, out.data(), n, offset), static_cast<ssize_t>(n));
    return out;
  };
  // The zeros on either side of each stretch of data show that the data was not shifted. The read
  // at size / 4 falls inside a hole.
  EXPECT_EQ(at(0, 6), std::string("head\0\0", 6));
  EXPECT_EQ(at(size / 2 - 1, 8), std::string("\0middle\0", 8));
  EXPECT_EQ(at(size - 5, 5), std::string("\0tail", 5));
  EXPECT_EQ(at(size / 4, 4), std::string(4, '\0'));
  ::close(fd);
  // The file ends in a hole, so the copy has to set its length explicitly, not just write the 4
  // data bytes.
  EXPECT_EQ(fs::file_size(dir.sub("dst/src/trailing-hole")), 1u << 20);
  EXPECT_EQ(test::readFile(dir.sub("dst/src/trailing-hole")).substr(0, 5), std::string("data\0", 5));
  // Only the data was counted: far less than the file's length.
  EXPECT_GT(budget.bytes, (uint64_t{1} << 20) - (uint64_t{1} << 18));
}

}  // namespace
}  // namespace vr::platform

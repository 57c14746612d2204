// The file system calls: renameNoReplace on both of its paths (the atomic
// refusal of the file system and the look-then-rename fallback for file
// systems without it), exclusive creation, modes whatever the umask, reading,
// listing and resolving.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/file.hpp"
#include "support/testutil.hpp"

namespace vr::platform {
namespace {

namespace fs = std::filesystem;
using vr::test::TempDir;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the umask for the test's lifetime.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

std::string reason(int err) { return std::strerror(err); }

constexpr size_t kNoLimit = SIZE_MAX;

TEST(ReadFile, ReturnsEveryByteAndNamesAMissingFile) {
  TempDir tmp;
  std::string big(200000, 'x');
  big[7] = '\0';
  test::writeFile(tmp.sub("big"), big);
  EXPECT_EQ(readFile(tmp.sub("big"), kNoLimit).value(), big);

  auto missing = readFile(tmp.sub("absent"), kNoLimit);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(core::isNotExist(missing.error()));
  EXPECT_EQ(missing.error().message(), "open " + tmp.sub("absent") + ": " + reason(ENOENT));
}

// Files whose size is known are read into place, the rest in pieces: both
// ways give every byte, and the bound holds either way.
TEST(ReadFile, ReadsFilesOfEverySizeAndFilesThatClaimNoSize) {
  TempDir tmp;
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{70000}}) {
    std::string text(size, 'a');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    test::writeFile(tmp.sub("f"), text);
    EXPECT_EQ(readFile(tmp.sub("f"), kNoLimit).value(), text) << size;
    EXPECT_EQ(readFile(tmp.sub("f"), size).value(), text) << size;
    if (size > 0) {
      auto over = readFile(tmp.sub("f"), size - 1);
      ASSERT_FALSE(over) << size;
      EXPECT_EQ(over.error().message(), fmt::format("read {}: larger than {} bytes", tmp.sub("f"), size - 1));
    }
  }
  // /proc files claim a size of 0 and still have content; the limit holds
  // for them too.
  auto status = readFile("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_NE(status->find("Name:"), std::string::npos);
  auto small = readFile("/proc/self/status", 16);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().message(), "read /proc/self/status: larger than 16 bytes");
}

// Only regular files are read, and a FIFO or a device never holds the
// program up: each is refused at once with the reader's error.
TEST(ReadFile, RefusesWhatIsNoRegularFileWithoutWaiting) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo(tmp.sub("fifo").c_str(), 0600), 0);
  fs::create_directory(tmp.sub("dir"));
  struct Case {
    std::string path;
    std::string message;
  };
  const std::vector<Case> cases = {
      // Without a writer, an open that waits never returns; one that does not
      // wait reads nothing and must not take that for an empty file.
      {tmp.sub("fifo"), "read " + tmp.sub("fifo") + ": not a regular file"},
      // Endless: a read up to the limit would give the limit's error instead.
      {"/dev/zero", "read /dev/zero: not a regular file"},
      // Empty: would read as an empty file.
      {"/dev/null", "read /dev/null: not a regular file"},
      // A folder keeps the system's answer.
      {tmp.sub("dir"), "read " + tmp.sub("dir") + ": " + reason(EISDIR)},
  };
  for (const Case& c : cases) {
    auto got = readFile(c.path, 1 << 20);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().message(), c.message);
  }
  auto dir = readFile(tmp.sub("dir"), 1 << 20);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().sysError().value(), EISDIR);
}

// A file whose size is past the limit is refused by that size, before a byte
// is read: a sparse file of 2 GiB costs no memory and no time.
TEST(ReadFile, RefusesAFileLargerThanTheLimitByItsSize) {
  TempDir tmp;
  { std::ofstream f(tmp.sub("sparse")); }
  fs::resize_file(tmp.sub("sparse"), uint64_t{2} << 30);
  auto got = readFile(tmp.sub("sparse"), size_t{64} << 20);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), fmt::format("read {}: larger than {} bytes", tmp.sub("sparse"), size_t{64} << 20));
}

TEST(ReadFile, FollowsAFinalLinkUnlessToldToRefuseIt) {
  TempDir tmp;
  test::writeFile(tmp.sub("file"), "data");
  fs::create_symlink(tmp.sub("file"), tmp.sub("link"));
  EXPECT_EQ(readFile(tmp.sub("link"), 16).value(), "data");
  auto refused = readFile(tmp.sub("link"), 16, FinalLink::Refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "open " + tmp.sub("link") + ": " + reason(ELOOP));
  EXPECT_EQ(readFile(tmp.sub("file"), 16, FinalLink::Refuse).value(), "data");
}

TEST(StatPath, FollowsLinksWhileLstatDoesNot) {
  TempDir tmp;
  test::writeFile(tmp.sub("file"), "12345");
  fs::create_symlink(tmp.sub("file"), tmp.sub("link"));
  auto viaStat = statPath(tmp.sub("link"));
  auto viaLstat = lstatPath(tmp.sub("link"));
  ASSERT_TRUE(viaStat && viaLstat);
  EXPECT_TRUE(viaStat->isRegular);
  EXPECT_EQ(viaStat->size, 5u);
  EXPECT_TRUE(viaLstat->isSymlink);
  EXPECT_FALSE(viaLstat->isRegular);
  auto missing = lstatPath(tmp.sub("absent"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(core::isNotExist(missing.error()));
}

TEST(CreateTemp, MakesDistinctFilesFromThePatternWithTheModeWhateverTheUmask) {
  TempDir tmp;
  Umask mask(0077);
  auto a = createTemp(tmp.path(), ".name-*.tmp", 0644);
  auto b = createTemp(tmp.path(), ".name-*.tmp", 0644);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path, b->path);
  for (const auto* t : {&*a, &*b}) {
    const std::string name = fs::path(t->path).filename().string();
    EXPECT_TRUE(name.starts_with(".name-") && name.ends_with(".tmp")) << name;
    EXPECT_EQ(fs::path(t->path).parent_path(), fs::path(tmp.path()));
    EXPECT_EQ(modeOf(t->path), 0644u);
    EXPECT_TRUE(writeAll(t->fd, "data", t->path));
    EXPECT_TRUE(closeFd(t->fd, t->path));
    EXPECT_EQ(test::readFile(t->path), "data");
  }
  auto none = createTemp(tmp.sub("missing"), "x-*", 0600);
  ASSERT_FALSE(none);
  EXPECT_TRUE(core::isNotExist(none.error()));
}

TEST(WriteFile, ReplacesContentAndSetsTheModeWhateverTheUmask) {
  TempDir tmp;
  Umask mask(0777);
  ASSERT_TRUE(writeFile(tmp.sub("f"), "a longer first text", 0640));
  ASSERT_TRUE(writeFile(tmp.sub("f"), "short", 0604));
  EXPECT_EQ(test::readFile(tmp.sub("f")), "short");
  EXPECT_EQ(modeOf(tmp.sub("f")), 0604u);
}

TEST(CreateFile, NeverFollowsOrReplacesAnExistingEntry) {
  TempDir tmp;
  Umask mask(0);
  ASSERT_TRUE(createFile(tmp.sub("new"), "ours", 0600));
  EXPECT_EQ(test::readFile(tmp.sub("new")), "ours");
  EXPECT_EQ(modeOf(tmp.sub("new")), 0600u);

  test::writeFile(tmp.sub("theirs"), "theirs");
  fs::create_symlink(tmp.sub("theirs"), tmp.sub("link"));
  fs::create_symlink(tmp.sub("nowhere"), tmp.sub("dangling"));
  for (const char* name : {"new", "link", "dangling"}) {
    SCOPED_TRACE(name);
    auto st = createFile(tmp.sub(name), "again", 0644);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().sysError(), std::error_code(EEXIST, std::generic_category()));
  }
  EXPECT_EQ(test::readFile(tmp.sub("theirs")), "theirs");
  EXPECT_FALSE(fs::exists(tmp.sub("nowhere")));
}

TEST(MkdirAll, CreatesParentsWithTheModeAndRefusesAFileOnTheWay) {
  TempDir tmp;
  Umask mask(0077);
  ASSERT_TRUE(mkdirAll(tmp.sub("a/b/c"), 0755));
  EXPECT_EQ(modeOf(tmp.sub("a")), 0755u);
  EXPECT_EQ(modeOf(tmp.sub("a/b/c")), 0755u);
  EXPECT_TRUE(mkdirAll(tmp.sub("a/b"), 0700));  // existing: success, mode untouched
  EXPECT_EQ(modeOf(tmp.sub("a/b")), 0755u);

  test::writeFile(tmp.sub("file"), "x");
  auto st = mkdirAll(tmp.sub("file"), 0755);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "mkdir " + tmp.sub("file") + ": " + reason(ENOTDIR));
  EXPECT_FALSE(mkdirAll(tmp.sub("file/below"), 0755));
}

TEST(ListDir, GivesSortedNamesWithoutDotEntries) {
  TempDir tmp;
  for (const char* name : {"b", "a", ".hidden", "C"}) test::writeFile(tmp.sub(name), "");
  fs::create_directory(tmp.sub("dir"));
  EXPECT_EQ(listDir(tmp.path()).value(), (std::vector<std::string>{".hidden", "C", "a", "b", "dir"}));
  EXPECT_FALSE(listDir(tmp.sub("absent")));
}

TEST(ListDir, ReadsAFolderOfManyEntriesWhole) {
  // More entries than one read of the folder returns.
  TempDir tmp;
  std::vector<std::string> want;
  for (int i = 0; i < 3000; ++i) want.push_back(fmt::format("entry-with-a-longish-name-{:05}", i));
  for (auto it = want.rbegin(); it != want.rend(); ++it) test::writeFile(tmp.sub(*it), "");
  EXPECT_EQ(listDir(tmp.path()).value(), want);
}

TEST(ListDirEntries, GivesEachEntryWithItsKindAndNeverWhatALinkLeadsTo) {
  // The test folder is on a file system that gives the kinds in the listing
  // (ext4, tmpfs and overlayfs all do).
  TempDir tmp;
  test::writeFile(tmp.sub("file"), "x");
  fs::create_directory(tmp.sub("dir"));
  fs::create_directory_symlink(tmp.sub("dir"), tmp.sub("link-to-dir"));
  fs::create_symlink(tmp.sub("file"), tmp.sub("link-to-file"));
  fs::create_symlink(tmp.sub("missing"), tmp.sub("dangling"));
  ASSERT_EQ(::mkfifo(tmp.sub("fifo").c_str(), 0600), 0);
  auto entries = listDirEntries(tmp.path());
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  std::map<std::string, EntryKind> got;
  for (const DirEntry& e : *entries) EXPECT_TRUE(got.emplace(e.name, e.kind).second) << e.name;
  const std::map<std::string, EntryKind> want{
      {"file", EntryKind::Regular},         {"dir", EntryKind::Dir},          {"link-to-dir", EntryKind::Symlink},
      {"link-to-file", EntryKind::Symlink}, {"dangling", EntryKind::Symlink}, {"fifo", EntryKind::Other},
  };
  EXPECT_EQ(got, want);

  auto absent = listDirEntries(tmp.sub("absent"));
  ASSERT_FALSE(absent);
  EXPECT_TRUE(core::isNotExist(absent.error()));
  EXPECT_EQ(absent.error().message(), "open " + tmp.sub("absent") + ": " + reason(ENOENT));
  auto notFolder = listDirEntries(tmp.sub("file"));
  ASSERT_FALSE(notFolder);
  EXPECT_EQ(notFolder.error().message(), "open " + tmp.sub("file") + ": " + reason(ENOTDIR));
}

TEST(ResolvedPath, ResolvesLinksInTheExistingPartAndKeepsTheRest) {
  TempDir tmp;
  const std::string real = fs::canonical(tmp.path()).string();
  fs::create_directory(tmp.sub("target"));
  fs::create_directory_symlink(tmp.sub("target"), tmp.sub("link"));
  EXPECT_EQ(resolvedPath(tmp.sub("link")).value(), real + "/target");
  EXPECT_EQ(resolvedPath(tmp.sub("link/not/yet/../there")).value(), real + "/target/not/there");
  EXPECT_EQ(realPath(tmp.sub("link")).value(), real + "/target");
  EXPECT_FALSE(realPath(tmp.sub("link/absent")));
}

TEST(RemoveAll, RemovesLinksWithoutFollowingThemAndAcceptsAMissingPath) {
  TempDir tmp;
  test::writeFile(tmp.sub("outside/keep"), "k");
  test::writeFile(tmp.sub("tree/a/b"), "b");
  fs::create_directory_symlink(tmp.sub("outside"), tmp.sub("tree/link"));
  ASSERT_TRUE(removeAll(tmp.sub("tree")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.sub("tree"))));
  EXPECT_EQ(test::readFile(tmp.sub("outside/keep")), "k");
  EXPECT_TRUE(removeAll(tmp.sub("tree")));
}

TEST(RemoveAll, RemovesAFileOrALinkGivenItselfAndNestedFolders) {
  TempDir tmp;
  test::writeFile(tmp.sub("outside/keep"), "k");
  test::writeFile(tmp.sub("file"), "f");
  fs::create_directory_symlink(tmp.sub("outside"), tmp.sub("link"));
  std::string deep = tmp.sub("deep");
  for (int i = 0; i < 40; ++i) deep += "/d";
  test::writeFile(deep + "/leaf", "x");
  fs::create_directory_symlink(tmp.sub("outside"), deep + "/inner");
  for (const char* name : {"file", "link", "deep"}) {
    ASSERT_TRUE(removeAll(tmp.sub(name))) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.sub(name)))) << name;
  }
  EXPECT_EQ(test::readFile(tmp.sub("outside/keep")), "k");
}

// Descriptors this process holds open now.
size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Makes `depth` folders named `name` one inside the other below `top`, going
// down by descriptor so that the paths may be longer than the system takes;
// in the deepest one a file and a link to `linkTarget`, and a file every 100
// levels. Returns the entries made below `top`.
uint64_t makeDeepTree(const std::string& top, int depth, const std::string& name, const std::string& linkTarget) {
  fs::create_directories(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  uint64_t made = 0;
  for (int i = 0; i < depth; ++i) {
    EXPECT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << i;
    const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(sub, 0) << i;
    ::close(fd);
    fd = sub;
    ++made;
    if (i % 100 == 99) {
      const int f = ::openat(fd, "file", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      EXPECT_GE(f, 0);
      ::close(f);
      ++made;
    }
  }
  const int leaf = ::openat(fd, "leaf", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  EXPECT_GE(leaf, 0);
  ::close(leaf);
  EXPECT_EQ(::symlinkat(linkTarget.c_str(), fd, "link"), 0);
  ::close(fd);
  return made + 2;
}

TEST(RemoveAll, RemovesTreesOfAnyDepthAndPathLengthWithAFewDescriptors) {
  struct Case {
    const char* what;
    int depth;
    std::string name;
  };
  for (const Case& c : std::vector<Case>{{"3000 levels, 6000-byte paths", 3000, "d"},
                                         {"names of 250 bytes, 7500-byte paths", 30, std::string(250, 'n')},
                                         {"300 levels", 300, "dd"}}) {
    TempDir tmp;
    test::writeFile(tmp.sub("outside/keep/file"), "k");
    const std::string top = tmp.sub("tree");
    const uint64_t made = makeDeepTree(top, c.depth, c.name, tmp.sub("outside/keep"));
    const size_t before = openDescriptors();
    RemoveProgress progress;
    ASSERT_TRUE(removeAll(top, progress)) << c.what;
    EXPECT_EQ(openDescriptors(), before) << c.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(top))) << c.what;
    EXPECT_EQ(progress.removed, made + 1) << c.what;  // the top folder too
    // The link was removed, never followed.
    EXPECT_EQ(test::readFile(tmp.sub("outside/keep/file")), "k") << c.what;
  }
}

// Runs `fn` in a child process as the user nobody (65534, no groups); its
// exit status, or -1 when it could not switch.
int asNobody(const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(255);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

TEST(CheckRemovable, NamesTheFirstFolderThatCannotBeEmptiedAndRemovesNothingWhileRemoveCopyTakesItAll) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const std::string top = tmp.sub("skill");
  test::writeFile(top + "/a-note", "a");
  test::writeFile(top + "/sub/deeper/b-note", "b");
  test::writeFile(top + "/sub/locked/c-note", "c");
  test::writeFile(top + "/z-note", "z");
  for (const auto& e : fs::recursive_directory_iterator(top)) ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::lchown(top.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((top + "/sub/locked").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);  // the folder holding it: writable for nobody
  auto everything = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(top)) out.insert(e.path().string());
    return out;
  };
  const auto before = everything();

  // Root may remove it all; nobody may not, and the check says where.
  EXPECT_TRUE(checkRemovable(top));
  EXPECT_EQ(asNobody([&] {
              auto st = checkRemovable(top);
              if (st) return 1;
              if (st.error().message() == "cannot remove what " + top + "/sub/locked holds: " + reason(EACCES))
                return 0;
              std::fprintf(stderr, "%s\n", st.error().message().c_str());
              return 2;
            }),
            0);
  EXPECT_EQ(everything(), before);

  // A folder the tree is in that nobody cannot write.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((top + "/sub/locked").c_str(), 0755), 0);
  EXPECT_EQ(
      asNobody([&] {
        auto st = checkRemovable(top);
        return !st && st.error().message() == "cannot remove what " + tmp.path() + " holds: " + reason(EACCES) ? 0 : 1;
      }),
      0);
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
  EXPECT_EQ(asNobody([&] { return checkRemovable(top) ? 0 : 1; }), 0);

  // removeAll without the check stops at the locked folder and tells how
  // far it got.
  ASSERT_EQ(::chmod((top + "/sub/locked").c_str(), 0555), 0);
  EXPECT_EQ(asNobody([&] {
              RemoveProgress progress;
              auto st = removeAll(top, progress);
              if (st) return 1;
              return progress.removed >= 2 ? 0 : 2;  // a-note and z-note at least
            }),
            0);
  EXPECT_FALSE(fs::exists(top + "/a-note"));
  EXPECT_EQ(test::readFile(top + "/sub/locked/c-note"), "c");

  // A copy this process made of such a tree it can take back whole.
  EXPECT_EQ(asNobody([&] { return removeCopy(top) ? 0 : 1; }), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
}

enum class Path { Atomic, LookThenRename };

// The call of each path: the whole of renameNoReplace, or its fallback.
core::Status renameBy(Path p, const std::string& from, const std::string& to) {
  return p == Path::LookThenRename ? lookThenRename(from, to) : renameNoReplace(from, to);
}

class RenameNoReplace : public ::testing::TestWithParam<Path> {};

// What lies at the target: every kind of entry that must not be replaced.
struct Target {
  const char* kind;
  std::function<void(const std::string& path, const TempDir& tmp)> make;
};

const Target kTargets[] = {
    {"regular file", [](const std::string& p, const TempDir&) { test::writeFile(p, "theirs"); }},
    {"empty folder", [](const std::string& p, const TempDir&) { fs::create_directory(p); }},
    {"folder with entries", [](const std::string& p, const TempDir&) { test::writeFile(p + "/inner", "theirs"); }},
    {"link to a file",
     [](const std::string& p, const TempDir& tmp) {
       test::writeFile(tmp.sub("elsewhere"), "theirs");
       fs::create_symlink(tmp.sub("elsewhere"), p);
     }},
    {"link to a folder",
     [](const std::string& p, const TempDir& tmp) {
       fs::create_directory(tmp.sub("elsewhere-dir"));
       fs::create_symlink(tmp.sub("elsewhere-dir"), p);
     }},
    {"dangling link", [](const std::string& p, const TempDir&) { fs::create_symlink("missing", p); }},
    {"named pipe", [](const std::string& p, const TempDir&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
};

TEST_P(RenameNoReplace, RefusesAnExistingTargetOfEveryKindAndLeavesBothAlone) {
  for (bool sourceIsFolder : {false, true}) {
    for (const auto& t : kTargets) {
      SCOPED_TRACE(std::string(t.kind) + (sourceIsFolder ? ", folder moved" : ", file moved"));
      TempDir tmp;
      const std::string from = tmp.sub("ours"), to = tmp.sub("target");
      if (sourceIsFolder) {
        test::writeFile(from + "/SKILL.md", "ours");
      } else {
        test::writeFile(from, "ours");
      }
      t.make(to, tmp);
      const auto before = fs::symlink_status(to).type();

      auto st = renameBy(GetParam(), from, to);
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().sysError(), std::error_code(EEXIST, std::generic_category())) << st.error().message();
      EXPECT_EQ(fs::symlink_status(to).type(), before);
      EXPECT_EQ(test::readFile(sourceIsFolder ? from + "/SKILL.md" : from), "ours");
      if (before == fs::file_type::regular) {
        EXPECT_EQ(test::readFile(to), "theirs");
      }
      if (std::string(t.kind) == "folder with entries") {
        EXPECT_EQ(test::readFile(to + "/inner"), "theirs");
      }
    }
  }
}

TEST_P(RenameNoReplace, MovesFilesAndFoldersToAFreeName) {
  TempDir tmp;
  test::writeFile(tmp.sub("file"), "ours");
  test::writeFile(tmp.sub("dir/SKILL.md"), "skill");
  ASSERT_TRUE(renameBy(GetParam(), tmp.sub("file"), tmp.sub("moved-file")));
  ASSERT_TRUE(renameBy(GetParam(), tmp.sub("dir"), tmp.sub("moved-dir")));
  EXPECT_FALSE(fs::exists(tmp.sub("file")));
  EXPECT_FALSE(fs::exists(tmp.sub("dir")));
  EXPECT_EQ(test::readFile(tmp.sub("moved-file")), "ours");
  EXPECT_EQ(test::readFile(tmp.sub("moved-dir/SKILL.md")), "skill");

  // A missing source is the rename's own error, on either path.
  auto st = renameBy(GetParam(), tmp.sub("absent"), tmp.sub("free"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().sysError(), std::error_code(ENOENT, std::generic_category())) << st.error().message();
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.sub("free"))));
}

INSTANTIATE_TEST_SUITE_P(BothPaths, RenameNoReplace, ::testing::Values(Path::Atomic, Path::LookThenRename),
                         [](const auto& p) { return p.param == Path::Atomic ? "Atomic" : "LookThenRename"; });

}  // namespace
}  // namespace vr::platform

// The file layer on Windows (platform/win/file.cpp, links.cpp,
// atomic_file.cpp, handle.cpp), on the files of a scratch folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/file.hpp"
#include "platform/links.hpp"
#include "platform/path.hpp"
#include "platform/win/text.hpp"
#include "windows/support/scratch.hpp"

namespace vr::platform {
namespace {

using testing::ScratchFolder;

void put(const std::string& path, std::string_view data) {
  auto st = writeFile(path, data, 0644);
  ASSERT_TRUE(st) << st.error().message();
}

std::string contentOf(const std::string& path) {
  auto got = readFile(path, 1 << 20);
  EXPECT_TRUE(got) << got.error().message();
  return got ? *got : std::string();
}

bool exists(const std::string& path) {
  return GetFileAttributesW(win::toUtf16(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(WindowsFiles, IdentityIsTheVolumeAndTheFileIndex) {
  ScratchFolder dir;
  put(dir / "a", "x");
  put(dir / "b", "x");
  ASSERT_TRUE(CreateHardLinkW(win::toUtf16(dir / "a-too").c_str(), win::toUtf16(dir / "a").c_str(), nullptr));
  auto a = statPath(dir / "a");
  auto aToo = statPath(dir / "a-too");
  auto b = lstatPath(dir / "b");
  ASSERT_TRUE(a && aToo && b);
  // The same numbers GetFileInformationByHandle gives, all 64 bits of them.
  HANDLE h = CreateFileW(win::toUtf16(dir / "a").c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION by{};
  ASSERT_TRUE(GetFileInformationByHandle(h, &by));
  CloseHandle(h);
  EXPECT_EQ(a->dev, by.dwVolumeSerialNumber);
  EXPECT_EQ(a->ino, (static_cast<uint64_t>(by.nFileIndexHigh) << 32) | by.nFileIndexLow);
  EXPECT_EQ(a->dev, aToo->dev);
  EXPECT_EQ(a->ino, aToo->ino);
  EXPECT_NE(a->ino, b->ino);
  EXPECT_TRUE(sameFile(dir / "a", dir / "a-too"));
  EXPECT_FALSE(sameFile(dir / "a", dir / "b"));
  EXPECT_FALSE(sameFile(dir / "a", dir / "missing"));
  // Paths that differ in letter case name the same file where both exist.
  EXPECT_TRUE(sameLinkPath(dir / "A", dir / "a"));
  EXPECT_FALSE(sameLinkPath(dir / "C", dir / "c"));
  EXPECT_TRUE(sameLinkPath(dir / "c\\..\\c", dir / "c"));
}

TEST(WindowsFiles, KindsAndModes) {
  ScratchFolder dir;
  put(dir / "file", "12345");
  ASSERT_TRUE(mkdirOne(dir / "sub", 0755));
  ASSERT_TRUE(writeFile(dir / "locked", "x", 0444));
  auto file = lstatPath(dir / "file");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->isRegular);
  EXPECT_FALSE(file->isDir || file->isSymlink);
  EXPECT_EQ(file->size, 5u);
  EXPECT_EQ(file->mode, 0666u);
  auto sub = statPath(dir / "sub");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(sub->isDir);
  EXPECT_FALSE(sub->isRegular);
  auto locked = statPath(dir / "locked");
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->mode, 0444u);
  EXPECT_TRUE(GetFileAttributesW(win::toUtf16(dir / "locked").c_str()) & FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(chmodPath(dir / "locked", 0644));
  EXPECT_EQ(statPath(dir / "locked")->mode, 0666u);
  auto missing = statPath(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(core::isNotExist(missing.error()));

  auto entries = listDirEntries(dir.path());
  ASSERT_TRUE(entries);
  std::map<std::string, EntryKind> kinds;
  for (const DirEntry& e : *entries) kinds[e.name] = e.kind;
  EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{
                       {"file", EntryKind::Regular}, {"locked", EntryKind::Regular}, {"sub", EntryKind::Dir}}));
  EXPECT_EQ(*listDir(dir.path()), (std::vector<std::string>{"file", "locked", "sub"}));
}

TEST(WindowsFiles, ReadFileIsBounded) {
  ScratchFolder dir;
  put(dir / "ten", "0123456789");
  ASSERT_TRUE(mkdirOne(dir / "folder", 0755));
  EXPECT_EQ(*readFile(dir / "ten", 10), "0123456789");
  EXPECT_EQ(*readFile(dir / "ten", 10, FinalLink::Refuse), "0123456789");
  struct Case {
    std::string path;
    size_t limit;
    std::string message;
  };
  const std::vector<Case> cases = {
      {dir / "ten", 9, "read " + (dir / "ten") + ": larger than 9 bytes"},
      {dir / "ten", 0, "read " + (dir / "ten") + ": larger than 0 bytes"},
      {"NUL", 10, "read NUL: not a regular file"},
  };
  for (const Case& c : cases) {
    auto got = readFile(c.path, c.limit);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().message(), c.message);
  }
  auto folder = readFile(dir / "folder", 10);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().sysError(), std::errc::is_a_directory);
  auto missing = readFile(dir / "missing", 10);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(core::isNotExist(missing.error()));
  // An empty file reads as empty text.
  put(dir / "empty", "");
  EXPECT_EQ(*readFile(dir / "empty", 0), "");
}

TEST(WindowsFiles, CreatingAndRenamingNeverReplaceWhenTheyMustNot) {
  ScratchFolder dir;
  put(dir / "old", "old");
  auto again = createFile(dir / "old", "new", 0644);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().sysError(), std::errc::file_exists);
  EXPECT_EQ(contentOf(dir / "old"), "old");
  ASSERT_TRUE(createFile(dir / "fresh", "fresh", 0644));
  EXPECT_EQ(contentOf(dir / "fresh"), "fresh");

  auto refused = renameNoReplace(dir / "fresh", dir / "old");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sysError(), std::errc::file_exists);
  EXPECT_EQ(contentOf(dir / "old"), "old");
  auto looked = lookThenRename(dir / "fresh", dir / "old");
  ASSERT_FALSE(looked);
  EXPECT_EQ(looked.error().sysError(), std::errc::file_exists);
  ASSERT_TRUE(renamePath(dir / "fresh", dir / "old"));
  EXPECT_EQ(contentOf(dir / "old"), "fresh");
  EXPECT_FALSE(exists(dir / "fresh"));
  ASSERT_TRUE(renameNoReplace(dir / "old", dir / "moved"));
  EXPECT_EQ(contentOf(dir / "moved"), "fresh");

  // writeFile truncates what was longer.
  put(dir / "moved", "ab");
  EXPECT_EQ(contentOf(dir / "moved"), "ab");
  ASSERT_TRUE(removeFile(dir / "moved"));
  EXPECT_FALSE(exists(dir / "moved"));
  EXPECT_TRUE(core::isNotExist(removeFile(dir / "moved").error()));
  // A folder is not removed by removeFile.
  ASSERT_TRUE(mkdirOne(dir / "sub", 0755));
  EXPECT_FALSE(removeFile(dir / "sub"));
  EXPECT_TRUE(exists(dir / "sub"));
}

TEST(WindowsFiles, RemoveAllTakesTheWholeTreeReadOnlyFilesIncluded) {
  ScratchFolder dir;
  const std::string tree = dir / "tree";
  ASSERT_TRUE(mkdirAll(tree + "\\a\\b\\c", 0755));
  put(tree + "\\top", "1");
  put(tree + "\\a\\b\\c\\deep", "2");
  ASSERT_TRUE(writeFile(tree + "\\a\\locked", "3", 0444));
  put(dir / "beside", "stays");
  EXPECT_TRUE(checkRemovable(tree));
  EXPECT_TRUE(exists(tree + "\\a\\b\\c\\deep"));  // the check changes nothing
  RemoveProgress progress;
  auto st = removeAll(tree, progress);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(progress.removed, 7u);  // 4 folders, 3 files
  EXPECT_FALSE(exists(tree));
  EXPECT_EQ(contentOf(dir / "beside"), "stays");
  // Nothing there: success.
  EXPECT_TRUE(removeAll(tree));
  // A single file.
  EXPECT_TRUE(removeAll(dir / "beside"));
  EXPECT_FALSE(exists(dir / "beside"));
}

TEST(WindowsFiles, MkdirAllAndTemporaryNames) {
  ScratchFolder dir;
  ASSERT_TRUE(mkdirAll(dir / "x\\y\\z", 0755));
  EXPECT_TRUE(statPath(dir / "x\\y\\z")->isDir);
  EXPECT_TRUE(mkdirAll(dir / "x\\y\\z", 0755));  // existing: fine
  put(dir / "file", "");
  auto onFile = mkdirAll(dir / "file", 0755);
  ASSERT_FALSE(onFile);
  EXPECT_EQ(onFile.error().sysError(), std::errc::not_a_directory);
  EXPECT_FALSE(mkdirOne(dir / "x", 0755));

  auto temp = createTemp(dir.path(), "t-*.tmp", 0600);
  ASSERT_TRUE(temp) << temp.error().message();
  EXPECT_TRUE(baseName(temp->path).starts_with("t-"));
  EXPECT_TRUE(temp->path.ends_with(".tmp"));
  ASSERT_TRUE(writeAll(temp->fd, "through the descriptor", temp->path));
  ASSERT_TRUE(closeFd(temp->fd, temp->path));
  EXPECT_EQ(contentOf(temp->path), "through the descriptor");
  auto tempDir = createTempDir(dir.path(), "d-*");
  ASSERT_TRUE(tempDir);
  EXPECT_TRUE(statPath(*tempDir)->isDir);
}

TEST(WindowsFiles, RealAndResolvedPaths) {
  ScratchFolder dir;
  ASSERT_TRUE(mkdirOne(dir / "Sub", 0755));
  auto real = realPath(dir / "Sub");
  ASSERT_TRUE(real) << real.error().message();
  EXPECT_FALSE(real->starts_with("\\\\?\\"));
  EXPECT_TRUE(sameFile(*real, dir / "Sub"));
  auto resolved = resolvedPath(dir / "Sub\\not\\yet");
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(*resolved, joinPath(*real, "not\\yet"));
}

TEST(WindowsLinks, ReadLinkTargetOfEntriesThatAreNoLinks) {
  ScratchFolder dir;
  put(dir / "file", "x");
  ASSERT_TRUE(mkdirOne(dir / "folder", 0755));
  EXPECT_EQ(*readLinkTarget(dir / "file"), "");
  EXPECT_EQ(*readLinkTarget(dir / "folder"), "");
  auto missing = readLinkTarget(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(core::isNotExist(missing.error()));
}

TEST(WindowsLinks, AFailedJunctionLeavesNoFolderBehind) {
  if (!testing::runningUnderWine()) GTEST_SKIP() << "a junction is made on Windows: JunctionOnWindows checks it";
  // Wine's file systems take no reparse points: the last step fails, and
  // the folder made for the junction goes again.
  ScratchFolder dir;
  ASSERT_TRUE(mkdirOne(dir / "target", 0755));
  auto made = createLink(dir / "target", dir / "link");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().message().starts_with("DeviceIoControl: ")) << made.error().message();
  EXPECT_FALSE(exists(dir / "link"));
  // Something already there: the folder cannot be made, named by its path.
  put(dir / "taken", "");
  auto taken = createLink(dir / "target", dir / "taken");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().message().starts_with(dir / "taken" + ": ")) << taken.error().message();
  EXPECT_EQ(taken.error().sysError(), std::errc::file_exists);
  EXPECT_EQ(contentOf(dir / "taken"), "");
}

// Records the calls of a replacement and can fail one of them.
struct Recorder {
  std::vector<std::string> calls;
  bool failSync = false;
  AtomicFile::Durability durability{
      [this](int, const std::string&) -> core::Status {
        calls.push_back("sync");
        if (failSync) return core::fail(core::Error("sync failed"));
        return {};
      },
      [this](const std::string& from, const std::string& to) {
        calls.push_back("rename");
        return AtomicFile::Durability::system().rename(from, to);
      },
      [this](const std::string&) { calls.push_back("syncFolder"); },
  };
};

TEST(WindowsAtomicFile, ReplacesTheTargetWholeOrNotAtAll) {
  ScratchFolder dir;
  const std::string target = dir / "target";
  put(target, "old");
  auto file = AtomicFile::create(target, ".target-*", 0600);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(file->write("new "));
  ASSERT_TRUE(file->write("content"));
  EXPECT_EQ(contentOf(target), "old");
  const std::string temp = file->tempPath();
  EXPECT_EQ(dirName(temp), dir.path());
  auto st = file->commit();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(contentOf(target), "new content");
  EXPECT_FALSE(exists(temp));

  // Discarded or dropped: the target is untouched and the temporary file gone.
  std::string dropped;
  {
    auto other = AtomicFile::create(target, ".target-*", 0600);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->write("lost"));
    dropped = other->tempPath();
    EXPECT_TRUE(exists(dropped));
  }
  EXPECT_FALSE(exists(dropped));
  EXPECT_EQ(contentOf(target), "new content");

  // A named temporary file is created exclusively.
  put(dir / "taken", "mine");
  auto named = AtomicFile::createNamed(target, dir / "taken", 0600);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().sysError(), std::errc::file_exists);
  EXPECT_EQ(contentOf(dir / "taken"), "mine");
}

TEST(WindowsAtomicFile, TheFlushComesBeforeTheRenameAndItsFailureKeepsTheTarget) {
  ScratchFolder dir;
  const std::string target = dir / "target";
  put(target, "old");
  Recorder ok;
  auto st = replaceFile(
      target, "new", ReplaceOptions{".t-*", 0600, 0444},
      [](ReplaceStep, const std::string&, const core::Error& e) { return e; }, ok.durability);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(ok.calls, (std::vector<std::string>{"sync", "rename", "syncFolder"}));
  EXPECT_EQ(contentOf(target), "new");
  EXPECT_EQ(statPath(target)->mode, 0444u);

  // A read-only target is replaced as on Linux, where its own mode does not
  // keep it.
  Recorder again;
  st = replaceFile(
      target, "newest", ReplaceOptions{".t-*"}, [](ReplaceStep, const std::string&, const core::Error& e) { return e; },
      again.durability);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(contentOf(target), "newest");
  EXPECT_EQ(statPath(target)->mode, 0666u);

  Recorder failing;
  failing.failSync = true;
  ReplaceStep failedAt = ReplaceStep::Create;
  st = replaceFile(
      target, "newer", ReplaceOptions{".t-*"},
      [&](ReplaceStep step, const std::string&, const core::Error& e) {
        failedAt = step;
        return e;
      },
      failing.durability);
  ASSERT_FALSE(st);
  EXPECT_EQ(failedAt, ReplaceStep::Close);
  EXPECT_EQ(failing.calls, (std::vector<std::string>{"sync"}));
  EXPECT_EQ(contentOf(target), "newest");
  EXPECT_EQ(*listDir(dir.path()), (std::vector<std::string>{"target"}));
}

}  // namespace
}  // namespace vr::platform

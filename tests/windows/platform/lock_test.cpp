// platform/lock on Windows (platform/win/lock.cpp): LockFileEx on the lock
// file's first byte, failing at once; other processes are
// tests/windows/support/lock_holder_main.cpp.
#include "platform/lock.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/strings.hpp"
#include "platform/win/text.hpp"
#include "support/win_test.hpp"

namespace vr::platform {
namespace {

using test::win::Child;
using test::win::TempFolder;
using win::toUtf16;
using win::toUtf8;

// Quotes the holder program, the folder and the target as separate arguments, so a target
// containing spaces reaches the holder as a single argument.
std::wstring holderCommand(const TempFolder& folder, const std::string& kind, const std::string& target) {
  return L"\"" + test::win::siblingProgram(L"lock_holder_win.exe") + L"\" \"" + folder.path() + L"\" " + toUtf16(kind) +
         L" \"" + toUtf16(target) + L"\"";
}

// The volume and file index: the identity of the file behind a path.
std::pair<DWORD, uint64_t> identityOf(const std::string& path) {
  // Opens with no access rights and every share mode, so the identity can still be read while
  // acquire keeps the lock file open.
  HANDLE file = CreateFileW(toUtf16(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  EXPECT_TRUE(GetFileInformationByHandle(file, &info));
  CloseHandle(file);
  // The file index comes in two 32-bit halves: the high half shifted up 32 bits and ORed with the
  // low one, so high 1 and low 2 give 0x100000002.
  return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Both separators, a trailing separator, "x\.." and "." fold into one lock file name, while a
// different letter case or another kind gives a different name.
TEST(WindowsLockFilePath, BothSeparatorsNameOneLockAndLetterCaseAnother) {
  const std::string digestOfDAB = lockFilePath("C:\\r", "skills", "D:\\a\\b");
  EXPECT_TRUE(digestOfDAB.starts_with("C:\\r\\locks\\skills-")) << digestOfDAB;
  EXPECT_TRUE(digestOfDAB.ends_with(".lock")) << digestOfDAB;
  EXPECT_EQ(lockFilePath("C:\\r", "skills", "D:/a/b/"), digestOfDAB);
  EXPECT_EQ(lockFilePath("C:\\r", "skills", "D:\\a\\x\\..\\b\\."), digestOfDAB);
  EXPECT_NE(lockFilePath("C:\\r", "skills", "D:\\A\\B"), digestOfDAB);
  EXPECT_NE(lockFilePath("C:\\r", "update", "D:\\a\\b"), digestOfDAB);
}

TEST(WindowsLock, ASecondHandleInThisProcessIsRefusedUntilUnlock) {
  TempFolder folder;
  const std::string dir = toUtf8(folder.path());
  auto first = acquire(dir, "skills", "D:\\some\\root");
  ASSERT_TRUE(first) << first.error().message();
  const std::string path = (*first)->path();
  EXPECT_EQ(path, lockFilePath(dir, "skills", "D:\\some\\root"));
  const auto identity = identityOf(path);

  // The same root written with slashes and a trailing separator names the same lock file, so
  // acquire is refused even though the holder is this very process.
  auto second = acquire(dir, "skills", "D:/some/root/");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "lock is already in use: " + path);
  EXPECT_TRUE(core::is(second.error(), kErrLockInUse));
  // The returned handle is a temporary, so that lock is released again at the end of this
  // statement.
  EXPECT_TRUE(acquire(dir, "update", "D:\\some\\root")) << "another kind is another lock";

  ASSERT_TRUE((*first)->unlock());
  EXPECT_FALSE((*first)->held());
  // A handle that is already unlocked gives success on a second unlock.
  EXPECT_TRUE((*first)->unlock()) << "unlocking an empty handle succeeds";
  auto third = acquire(dir, "skills", "D:\\some\\root");
  ASSERT_TRUE(third) << third.error().message();
  // Equal volume and file index show the file was reopened, not deleted and recreated.
  EXPECT_EQ(identityOf(path), identity) << "the lock file is kept and reused";

  // Destroying or moving a handle releases or keeps the lock with it.
  LockHandle moved = std::move(**third);
  // The handle that received the move now holds the lock, so this acquire fails.
  EXPECT_FALSE(acquire(dir, "skills", "D:\\some\\root"));
  { LockHandle gone = std::move(moved); }
  // The inner scope destroyed the handle holding the lock, so acquire succeeds again.
  EXPECT_TRUE(acquire(dir, "skills", "D:\\some\\root"));
}

TEST(WindowsLock, AnotherProcessHoldingTheLockMakesAcquireFailAtOnce) {
  TempFolder folder;
  const std::string dir = toUtf8(folder.path());
  const std::string target = "C:\\Users\\me\\proj \xc3\xa9";
  {
    Child holder(holderCommand(folder, "skills", target));
    ASSERT_TRUE(holder.started());
    // The holder prints "held" only once it holds the lock, so waiting for that line orders the
    // acquire below after it.
    ASSERT_EQ(holder.readLine(), "held");
    auto busy = acquire(dir, "skills", target);
    ASSERT_FALSE(busy);
    EXPECT_TRUE(core::is(busy.error(), kErrLockInUse));
    EXPECT_EQ(busy.error().message(), "lock is already in use: " + lockFilePath(dir, "skills", target));
    // Closing its input is what ends the holder, which then exits with 0.
    holder.closeInput();
    EXPECT_EQ(holder.exitStatus(), 0);
  }
  // The holder has exited, so its lock is free for this process.
  auto mine = acquire(dir, "skills", target);
  ASSERT_TRUE(mine) << mine.error().message();

  // And the other way round, while we hold it.
  Child refused(holderCommand(folder, "skills", target));
  ASSERT_TRUE(refused.started());
  // While this process holds the lock, the holder prints acquire's error and exits with 1.
  EXPECT_EQ(refused.readLine(), "lock is already in use: " + lockFilePath(dir, "skills", target));
  EXPECT_EQ(refused.exitStatus(), 1);
}

TEST(WindowsLock, TheSystemDropsTheLockOfAProcessThatIsKilled) {
  TempFolder folder;
  const std::string dir = toUtf8(folder.path());
  Child holder(holderCommand(folder, "update", "C:\\bin\\velmor-registry.exe"));
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.readLine(), "held");
  ASSERT_FALSE(acquire(dir, "update", "C:\\bin\\velmor-registry.exe"));
  // Killed with exit code 9, the holder runs no unlock, so only the system's release of its
  // handles frees the lock.
  ASSERT_TRUE(TerminateProcess(holder.process(), 9));
  ASSERT_EQ(holder.exitStatus(), 9);
  auto after = acquire(dir, "update", "C:\\bin\\velmor-registry.exe");
  EXPECT_TRUE(after) << after.error().message();
}

TEST(WindowsLock, WhatIsNoLockFolderOrLockFileIsReported) {
  TempFolder folder;
  const std::string dir = toUtf8(folder.path());
  // A file named "locks" stands where the locks folder should be created.
  std::ofstream(std::filesystem::path(folder.sub(L"locks"))) << "not a folder";
  auto notFolder = acquire(dir, "skills", "C:\\x");
  ASSERT_FALSE(notFolder);
  const std::string locks = dir + "\\locks";
  EXPECT_EQ(notFolder.error().message(),
            "could not create locks directory " + core::quote(locks) + ": mkdir " + locks + ": Not a directory");
  EXPECT_FALSE(core::is(notFolder.error(), kErrLockInUse));

  TempFolder other;
  const std::string otherDir = toUtf8(other.path());
  const std::string path = lockFilePath(otherDir, "skills", "C:\\x");
  ASSERT_TRUE(CreateDirectoryW(other.sub(L"locks").c_str(), nullptr));
  // A folder occupies the lock file's own path, so opening it fails with a system error that is
  // not kErrLockInUse.
  ASSERT_TRUE(CreateDirectoryW(toUtf16(path).c_str(), nullptr));
  auto folderInPlace = acquire(otherDir, "skills", "C:\\x");
  ASSERT_FALSE(folderInPlace);
  EXPECT_TRUE(folderInPlace.error().message().starts_with("could not acquire lock " + core::quote(path) + ": "))
      << folderInPlace.error().message();
  EXPECT_FALSE(core::is(folderInPlace.error(), kErrLockInUse));
}

TEST(WindowsLock, MissingParentsOfTheFolderAreCreated) {
  TempFolder folder;
  // Two missing nested folders, one with a non-ASCII name, which acquire has to create.
  const std::string dir = toUtf8(folder.path()) + "\\a\\b \xe2\x82\xac";
  auto held = acquire(dir, "credentials", "credentials.json");
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_NE(GetFileAttributesW(toUtf16(lockFilePath(dir, "credentials", "credentials.json")).c_str()),
            INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace vr::platform

/*
 * Tests the lock module: lockFilePath turns a kind and a cleaned target into a file name under the
 * root's locks folder, and acquire opens that file and takes the lock, returning a handle.
 * Unlocking, destroying or moving that handle decides when the lock is given up. The tests check
 * the busy-lock message and its kErrLockInUse tag, the folder and file modes, and the error texts
 * when a plain file, a folder, a FIFO or a symbolic link is in the way. Two tests fork a second
 * process and use pipes to order the steps, so the lock is checked across processes.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/strings.hpp"
#include "platform/file.hpp"
#include "platform/lock.hpp"
#include "support/testutil.hpp"

namespace vr::platform {
namespace {

using vr::test::TempDir;

using test::modeOf;

// Reads a path's inode so a test can tell a reused lock file from one that was deleted and made
// again. A failed stat is reported through EXPECT_EQ and yields the zero from the
// value-initialized struct.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST(LockFilePath, IsKindDashSha256OfTheCleanedTarget) {
  // Digests taken with sha256sum over the cleaned texts "/a/b" and "rel/x".
  EXPECT_EQ(lockFilePath("/r", "skills", "/a/b"),
            "/r/locks/skills-662b7b62a798bb2d53e67cad9778e12e48297c79eae98d3aae7197be825d768f.lock");
  EXPECT_EQ(lockFilePath("/r", "update", "rel/x"),
            "/r/locks/update-29a7f2adc519597654322af0c4dc1c96ab9229b3a3c0be8765c5bbb357b871e9.lock");
}

// Pairs are compared by whether both produce the same lock path. Trailing slashes, doubled slashes
// and dot or dot-dot segments fold together before hashing, while letter case and backslashes keep
// the names apart.
TEST(LockFilePath, LexicallyEqualTargetsShareALockButLetterCaseDoesNot) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"/a/b/", "/a/b", true},
      {"/a//b/./", "/a/b", true},
      {"/a/x/../b", "/a/b", true},
      {"/A/B", "/a/b", false},
      // Backslashes are ordinary name characters on this system.
      {"D:\\a\\b", "D:/a/b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lockFilePath("/r", "skills", c.a) == lockFilePath("/r", "skills", c.b), c.same) << c.a << " vs " << c.b;
  }
  // The kind is part of the file name, so one target under two kinds gives two separate locks.
  EXPECT_NE(lockFilePath("/r", "skills", "/a/b"), lockFilePath("/r", "update", "/a/b"));
}

TEST(Acquire, SecondAcquireInTheSameProcessIsRefusedUntilUnlock) {
  TempDir dir;
  auto first = acquire(dir.path(), "skills", "/some/root");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  const std::string path = (*first)->path();
  EXPECT_EQ(path, lockFilePath(dir.path(), "skills", "/some/root"));
  // The locks folder is created for the owner alone (0700), and the lock file is readable and
  // writable by the owner only (0600).
  EXPECT_EQ(modeOf(dir.sub("locks")), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);
  // The inode is kept so that, after the unlock, the third acquire can be shown to open this same
  // file rather than a new one.
  const ino_t inode = inodeOf(path);

  // The trailing slash cleans away, so this is the same lock. It is refused while the first handle
  // holds it, even inside one process.
  auto second = acquire(dir.path(), "skills", "/some/root/");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "lock is already in use: " + path);
  EXPECT_TRUE(core::is(second.error(), kErrLockInUse));

  // An independent lock in the same folder: other kind, same target.
  auto other = acquire(dir.path(), "update", "/some/root");
  ASSERT_TRUE(other.has_value()) << other.error().message();

  // Unlock succeeds and leaves the handle empty; a second unlock on the empty handle must succeed
  // as well.
  ASSERT_TRUE((*first)->unlock().has_value());
  EXPECT_FALSE((*first)->held());
  EXPECT_TRUE((*first)->unlock().has_value()) << "unlocking an empty handle succeeds";

  auto third = acquire(dir.path(), "skills", "/some/root");
  ASSERT_TRUE(third.has_value()) << third.error().message();
  EXPECT_EQ((*third)->path(), path);
  EXPECT_EQ(inodeOf(path), inode) << "the lock file is kept and reused";
}

TEST(Acquire, DestroyingTheHandleReleasesTheLock) {
  TempDir dir;
  {
    auto held = acquire(dir.path(), "credentials", "credentials.json");
    ASSERT_TRUE(held.has_value());
  }
  // Leaving the block above destroyed the handle, so this acquire only succeeds if destruction
  // released the lock.
  EXPECT_TRUE(acquire(dir.path(), "credentials", "credentials.json").has_value());
}

TEST(Acquire, MovedHandleKeepsTheLock) {
  TempDir dir;
  auto held = acquire(dir.path(), "skills", "/x");
  ASSERT_TRUE(held.has_value());
  // Moving out of the handle leaves the source empty, while the lock stays held by the new handle.
  // Further acquires are refused until moved is unlocked.
  LockHandle moved = std::move(**held);
  EXPECT_FALSE((*held)->held());
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(acquire(dir.path(), "skills", "/x").has_value());
  ASSERT_TRUE(moved.unlock().has_value());
  EXPECT_TRUE(acquire(dir.path(), "skills", "/x").has_value());
}

TEST(Acquire, PlainFileNamedLocksIsReported) {
  TempDir dir;
  // A plain file where the locks folder belongs makes folder creation fail. The error wraps the
  // mkdir failure and carries no in-use tag, so a broken setup is not mistaken for contention.
  vr::test::writeFile(dir.sub("locks"), "not a folder");
  auto r = acquire(dir.path(), "skills", "/x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "could not create locks directory " + core::quote(dir.sub("locks")) + ": mkdir " +
                                     dir.sub("locks") + ": Not a directory");
  EXPECT_FALSE(core::is(r.error(), kErrLockInUse));
}

TEST(Acquire, UnopenableLockFileIsReported) {
  TempDir dir;
  const std::string path = lockFilePath(dir.path(), "skills", "/x");
  // A folder in the lock file's place cannot be opened as a file.
  ASSERT_TRUE(mkdirAll(path, 0700).has_value());
  auto r = acquire(dir.path(), "skills", "/x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "could not acquire lock " + core::quote(path) + ": open " + path + ": Is a directory");
  EXPECT_FALSE(core::is(r.error(), kErrLockInUse));
}

// A FIFO in the lock file's place is refused at once: an open that waited
// for a writer would hold the command up for good.
TEST(Acquire, FifoInPlaceOfTheLockFileIsRefusedWithoutWaiting) {
  TempDir dir;
  const std::string path = lockFilePath(dir.path(), "skills", "/x");
  ASSERT_TRUE(mkdirAll(dir.sub("locks"), 0700).has_value());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto r = acquire(dir.path(), "skills", "/x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "could not acquire lock " + core::quote(path) + ": open " + path + ": not a regular file");
  EXPECT_FALSE(core::is(r.error(), kErrLockInUse));
}

TEST(Acquire, LinkInPlaceOfTheLockFileIsNotFollowed) {
  TempDir dir;
  const std::string path = lockFilePath(dir.path(), "skills", "/x");
  ASSERT_TRUE(mkdirAll(dir.sub("locks"), 0700).has_value());
  // The link points at a path that does not exist. The open fails with the error that an open
  // refusing to follow a final symbolic link reports, and the check after it shows nothing was
  // created at the link's target.
  ASSERT_EQ(::symlink(dir.sub("elsewhere").c_str(), path.c_str()), 0);
  auto r = acquire(dir.path(), "skills", "/x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "could not acquire lock " + core::quote(path) + ": open " + path + ": Too many levels of symbolic links");
  EXPECT_FALSE(std::filesystem::exists(dir.sub("elsewhere"))) << "nothing created through the link";
}

// A child process that takes the lock, reports on `ready`, then waits for a
// byte on `release` (or EOF) before exiting without unlocking.
struct Holder {
  // Process id of the forked child, which waitpid reaps.
  pid_t pid = -1;
  // Write end of the release pipe, kept by the parent; closing it lets the child exit.
  int release = -1;
};

// Forks a child that takes the skills lock on a fixed target and sends 'y' or 'n' over the ready
// pipe. The parent blocks on that read, so by the time this returns the child already holds the
// lock. Each side closes the pipe ends it does not use, so that EOF can arrive when the other end
// closes.
Holder startHolder(const std::string& folder) {
  int ready[2], release[2];
  EXPECT_EQ(::pipe(ready), 0);
  EXPECT_EQ(::pipe(release), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    auto held = acquire(folder, "skills", "/shared/root");
    char status = held.has_value() ? 'y' : 'n';
    // Exit code 3 marks a child that could not report. It is kept apart from 2, which marks a
    // failed acquire, and from 0, which marks success.
    if (::write(ready[1], &status, 1) != 1) ::_exit(3);
    char c;
    (void)::read(release[0], &c, 1);
    ::_exit(held.has_value() ? 0 : 2);  // the lock goes with the process
  }
  ::close(ready[1]);
  ::close(release[0]);
  char status = 0;
  EXPECT_EQ(::read(ready[0], &status, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(status, 'y') << "child could not take the lock";
  return {pid, release[1]};
}

// Closing the release pipe gives the child EOF and ends its blocking read. waitpid then reaps it,
// and the exit status is returned. For a child that did not exit normally, -1 is returned.
int stopHolder(Holder& h) {
  ::close(h.release);
  int ws = 0;
  ::waitpid(h.pid, &ws, 0);
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

TEST(Acquire, ExcludesOtherProcessesAndIsDroppedWhenTheHolderExits) {
  TempDir dir;
  Holder holder = startHolder(dir.path());

  // The child holds the lock, so this process is refused with the in-use tag and the lock file's
  // path.
  auto busy = acquire(dir.path(), "skills", "/shared/root");
  ASSERT_FALSE(busy.has_value());
  EXPECT_TRUE(core::is(busy.error(), kErrLockInUse));
  EXPECT_EQ(busy.error().message(), "lock is already in use: " + lockFilePath(dir.path(), "skills", "/shared/root"));

  // The child exits without unlocking. Its lock goes with the process, so the same target can then
  // be taken here.
  EXPECT_EQ(stopHolder(holder), 0);
  auto mine = acquire(dir.path(), "skills", "/shared/root");
  EXPECT_TRUE(mine.has_value()) << mine.error().message();
}

TEST(Acquire, AnotherProcessIsRefusedWhileThisOneHolds) {
  TempDir dir;
  auto mine = acquire(dir.path(), "skills", "/shared/root");
  ASSERT_TRUE(mine.has_value());
  pid_t pid = ::fork();
  // The child exits 0 only when its acquire is refused with kErrLockInUse. The parent reads the
  // verdict from the exit status, because a gtest failure inside the child would not reach the
  // parent.
  if (pid == 0) {
    auto r = acquire(dir.path(), "skills", "/shared/root");
    ::_exit(!r.has_value() && core::is(r.error(), kErrLockInUse) ? 0 : 1);
  }
  int ws = 0;
  ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 0) << "the child was not refused with kErrLockInUse";
}

}  // namespace
}  // namespace vr::platform

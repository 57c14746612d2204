// AtomicFile: the target replaced whole with the given mode, links at the
// target replaced rather than written through, the temporary file gone on
// every way out that does not commit, and the flush policy (the file flushed
// before the rename, a failed flush an error, the folder flushed after).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomic_file.hpp"
#include "platform/file.hpp"
#include "support/testutil.hpp"

namespace vr::platform {
namespace {

namespace fs = std::filesystem;
using vr::test::TempDir;

// Reads the mode with lstat, so a link's own mode is returned and not its target's. Masking with
// 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the file-type bits so
// results compare directly to values like 0640.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Lists the names in the folder. Tests compare this to the target alone to prove that no temporary
// file was left behind.
std::vector<std::string> entries(const TempDir& dir) { return listDir(dir.path()).value(); }

// Sets the process-wide umask for the object's lifetime. ::umask returns the previous mask, which
// the destructor puts back, so it affects every file created while it lives.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(AtomicFile, CommitReplacesTheTargetWithTheModeWhateverTheUmask) {
  TempDir dir;
  const std::string target = dir.sub("config.yaml");
  // With mask 0077, a mode taken only from open's mode argument would come out 0640 & ~0077 =
  // 0600. Expecting 0640 under both masks shows the mode is set whatever the umask. The target is
  // rewritten each pass, so both passes replace an existing file.
  for (mode_t mask : {mode_t{0}, mode_t{0077}}) {
    SCOPED_TRACE(mask);
    test::writeFile(target, "old and longer content");
    Umask umask(mask);
    auto file = AtomicFile::create(target, ".config-*.yaml.tmp", 0640);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(fs::path(file->tempPath()).parent_path(), fs::path(dir.path()));
    EXPECT_TRUE(fs::path(file->tempPath()).filename().string().starts_with(".config-"));
    EXPECT_EQ(modeOf(file->tempPath()), 0640u);
    ASSERT_TRUE(file->write("new "));
    ASSERT_TRUE(file->write("text"));
    EXPECT_EQ(test::readFile(target), "old and longer content");  // untouched until the commit
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(test::readFile(target), "new text");
    EXPECT_EQ(modeOf(target), 0640u);
    // Only the target remains, so the temporary file was renamed onto it and not copied.
    EXPECT_EQ(entries(dir), std::vector<std::string>{"config.yaml"});
  }
}

TEST(AtomicFile, SetModeAppliesBeforeAndAfterClosing) {
  TempDir dir;
  Umask umask(0);
  auto open = AtomicFile::create(dir.sub("a"), "a-*", 0600);
  ASSERT_TRUE(open);
  // Permissions are checked when a file is opened, so 0444 does not stop writes through the
  // descriptor that is already open.
  ASSERT_TRUE(open->setMode(0444));
  ASSERT_TRUE(open->write("still writable through the open descriptor"));
  ASSERT_TRUE(open->commit());
  EXPECT_EQ(modeOf(dir.sub("a")), 0444u);

  auto closed = AtomicFile::create(dir.sub("b"), "b-*", 0600);
  ASSERT_TRUE(closed);
  ASSERT_TRUE(closed->close());
  ASSERT_TRUE(closed->close());  // a second close does nothing
  ASSERT_TRUE(closed->setMode(0644));
  // Once the file is closed, a write fails, but setMode and commit still work and rename the empty
  // file into place.
  auto late = closed->write("x");
  EXPECT_FALSE(late);
  ASSERT_TRUE(closed->commit());
  EXPECT_EQ(modeOf(dir.sub("b")), 0644u);
  EXPECT_EQ(test::readFile(dir.sub("b")), "");
}

// Every way out without a commit removes the temporary file and leaves the
// target as it was.
TEST(AtomicFile, TheTemporaryFileIsRemovedOnEveryWayOutWithoutCommit) {
  // Each case is a captureless lambda converted to a plain function pointer. An ASSERT_* failing
  // inside one returns only from that lambda, and the shared checks after it still run.
  struct WayOut {
    const char* name;
    void (*leave)(const std::string& target);
  };
  const WayOut ways[] = {
      {"destroyed after writing",
       [](const std::string& target) {
         auto file = AtomicFile::create(target, ".t-*", 0600);
         ASSERT_TRUE(file);
         ASSERT_TRUE(file->write("abandoned"));
       }},
      {"destroyed after closing",
       [](const std::string& target) {
         auto file = AtomicFile::create(target, ".t-*", 0600);
         ASSERT_TRUE(file);
         ASSERT_TRUE(file->write("abandoned"));
         ASSERT_TRUE(file->close());
       }},
      {"discarded",
       [](const std::string& target) {
         auto file = AtomicFile::create(target, ".t-*", 0600);
         ASSERT_TRUE(file);
         ASSERT_TRUE(file->write("abandoned"));
         const std::string temp = file->tempPath();
         // discard removes the temporary file at once. A second discard does nothing, and a commit
         // after discard fails.
         file->discard();
         EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
         file->discard();
         EXPECT_FALSE(file->commit());
       }},
      {"left by an exception",
       [](const std::string& target) {
         // The throw destroys the file during stack unwinding, so the destructor is what has to
         // remove the temporary file.
         EXPECT_THROW(
             {
               auto file = AtomicFile::create(target, ".t-*", 0600);
               ASSERT_TRUE(file);
               ASSERT_TRUE(file->write("abandoned"));
               throw std::runtime_error("interrupted");
             },
             std::runtime_error);
       }},
      {"failed rename",
       [](const std::string& target) {
         auto file = AtomicFile::create(target, ".t-*", 0600);
         ASSERT_TRUE(file);
         ASSERT_TRUE(file->write("abandoned"));
         // commit accepts a rename step in place of the real one. This one reports EXDEV without
         // touching the filesystem, so the temporary file stays for the destructor to remove.
         auto st = file->commit([](const std::string& from, const std::string& to) -> core::Status {
           return core::fail(core::sysError("rename " + from + " " + to, EXDEV));
         });
         ASSERT_FALSE(st);
         EXPECT_EQ(st.error().sysError(), std::error_code(EXDEV, std::generic_category()));
         EXPECT_TRUE(fs::exists(file->tempPath()));  // kept until discarded or destroyed
       }},
      {"read-only temporary file after a failed rename",
       [](const std::string& target) {
         // Removing a file needs write permission on its folder, not on the file, so the read-only
         // temporary file can still be removed when the object is destroyed.
         auto file = AtomicFile::create(target, ".t-*", 0600);
         ASSERT_TRUE(file);
         ASSERT_TRUE(file->close());
         ASSERT_TRUE(file->setMode(0444));
         EXPECT_FALSE(file->commit([](const std::string&, const std::string&) -> core::Status {
           return core::fail(core::sysError("rename", EACCES));
         }));
       }},
  };
  // Each case gets a fresh folder whose target holds "kept". After the case, the target must be
  // the only entry and still hold "kept".
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    TempDir dir;
    test::writeFile(dir.sub("target"), "kept");
    way.leave(dir.sub("target"));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"target"});
    EXPECT_EQ(test::readFile(dir.sub("target")), "kept");
  }
}

TEST(AtomicFile, AMovedFileIsCommittedOrRemovedOnceByItsNewOwner) {
  TempDir dir;
  auto made = AtomicFile::create(dir.sub("target"), ".t-*", 0600);
  ASSERT_TRUE(made);
  std::string temp = made->tempPath();
  {
    // Moving transfers ownership of the temporary file. Leaving this scope destroys the new owner,
    // which removes the file, while the moved-from made leaves it alone.
    AtomicFile owner = std::move(*made);
    EXPECT_TRUE(fs::exists(temp));  // the moved-from object no longer owns it
    ASSERT_TRUE(owner.write("moved"));
  }
  EXPECT_FALSE(fs::exists(temp));

  auto again = AtomicFile::create(dir.sub("target"), ".t-*", 0600);
  ASSERT_TRUE(again);
  AtomicFile owner = std::move(*again);
  ASSERT_TRUE(owner.write("moved"));
  ASSERT_TRUE(owner.commit());
  EXPECT_EQ(test::readFile(dir.sub("target")), "moved");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"target"});
}

TEST(AtomicFile, ALinkAtTheTargetIsReplacedNeverWrittenThrough) {
  TempDir dir;
  test::writeFile(dir.sub("elsewhere"), "theirs");
  // rename replaces the directory entry itself, so the link is swapped for a regular file and the
  // file it pointed to keeps "theirs".
  fs::create_symlink(dir.sub("elsewhere"), dir.sub("target"));
  auto file = AtomicFile::create(dir.sub("target"), ".t-*", 0600);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("ours"));
  ASSERT_TRUE(file->commit());
  EXPECT_FALSE(fs::is_symlink(dir.sub("target")));
  EXPECT_EQ(test::readFile(dir.sub("target")), "ours");
  EXPECT_EQ(test::readFile(dir.sub("elsewhere")), "theirs");
}

TEST(AtomicFile, ANamedTemporaryFileIsCreatedExclusively) {
  TempDir dir;
  test::writeFile(dir.sub("elsewhere"), "theirs");
  fs::create_symlink(dir.sub("elsewhere"), dir.sub(".exe.new"));
  fs::create_symlink(dir.sub("nowhere"), dir.sub(".dangling.new"));
  // createNamed creates its path exclusively, so any existing entry fails with EEXIST, even a link
  // whose target is missing. The link is not followed and is not removed.
  for (const char* name : {".exe.new", ".dangling.new"}) {
    SCOPED_TRACE(name);
    auto file = AtomicFile::createNamed(dir.sub("exe"), dir.sub(name), 0755);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().sysError(), std::error_code(EEXIST, std::generic_category()));
    EXPECT_EQ(file.error().message().rfind("open " + dir.sub(name) + ": ", 0), 0u) << file.error().message();
    EXPECT_TRUE(fs::is_symlink(dir.sub(name)));  // left alone, not removed
  }
  EXPECT_EQ(test::readFile(dir.sub("elsewhere")), "theirs");
  // The dangling link was not followed, since nothing was created at its target.
  EXPECT_FALSE(fs::exists(dir.sub("nowhere")));

  // Under umask 0077 the named file still gets 0755, and commit carries that mode to the target.
  Umask umask(0077);
  auto file = AtomicFile::createNamed(dir.sub("exe"), dir.sub(".exe.next"), 0755);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->tempPath(), dir.sub(".exe.next"));
  EXPECT_EQ(modeOf(dir.sub(".exe.next")), 0755u);
  ASSERT_TRUE(file->write("#!/bin/sh\n"));
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(modeOf(dir.sub("exe")), 0755u);
  EXPECT_FALSE(fs::exists(dir.sub(".exe.next")));
}

TEST(AtomicFile, AMissingFolderIsANotExistError) {
  TempDir dir;
  auto file = AtomicFile::create(dir.sub("missing/target"), ".t-*", 0600);
  ASSERT_FALSE(file);
  EXPECT_TRUE(core::isNotExist(file.error()));
  auto named = AtomicFile::createNamed(dir.sub("missing/target"), dir.sub("missing/.target.new"), 0600);
  ASSERT_FALSE(named);
  EXPECT_TRUE(core::isNotExist(named.error()));
}

// The real calls, each recorded, with the file's flush failing on request.
struct RecordedDurability {
  std::vector<std::string> calls;
  int syncError = 0;  // errno the file's flush fails with; 0: it succeeds
  // The three steps are the file flush, the rename and the folder flush. Each records its call and
  // then delegates to Durability::system(). The lambdas capture this, so the struct must stay
  // where it was built while steps is in use. The flush entry records the file's content, which
  // proves the data was written before the flush.
  AtomicFile::Durability steps{
      [this](int fd, const std::string& temp) -> core::Status {
        calls.push_back("sync " + temp + " holding '" + test::readFile(temp) + "'");
        // A nonzero syncError fails before the real flush is reached.
        if (syncError != 0) return core::fail(core::sysError("sync " + temp, syncError));
        return AtomicFile::Durability::system().syncFile(fd, temp);
      },
      [this](const std::string& from, const std::string& to) {
        calls.push_back("rename " + from + " over " + to);
        return AtomicFile::Durability::system().rename(from, to);
      },
      [this](const std::string& dir) {
        calls.push_back("sync folder " + dir);
        AtomicFile::Durability::system().syncFolder(dir);
      },
  };
};

TEST(AtomicFile, TheFileIsFlushedBeforeTheRenameAndTheFolderAfter) {
  TempDir dir;
  const std::string target = dir.sub("skill-lock.json");
  // Both orders produce exactly one flush. Closing first flushes, and commit then does not flush
  // again, so the expected list has a single sync entry.
  for (bool closeFirst : {false, true}) {
    SCOPED_TRACE(closeFirst);
    RecordedDurability d;
    auto file = AtomicFile::create(target, ".skill-lock-*.json.tmp", 0600, d.steps);
    ASSERT_TRUE(file);
    const std::string temp = file->tempPath();
    ASSERT_TRUE(file->write("{}"));
    if (closeFirst) {
      ASSERT_TRUE(file->close());
    }
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(d.calls, (std::vector<std::string>{"sync " + temp + " holding '{}'", "rename " + temp + " over " + target,
                                                 "sync folder " + dir.path()}));
    EXPECT_EQ(test::readFile(target), "{}");
  }
}

TEST(AtomicFile, AFailedFlushIsAnErrorAndTheTargetStaysAsItWas) {
  TempDir dir;
  const std::string target = dir.sub("config.yaml");
  test::writeFile(target, "old");
  // close and commit each flush. A failing flush is returned as the error, no rename follows and
  // the target keeps "old". discard then removes the temporary file.
  for (bool viaCommit : {false, true}) {
    SCOPED_TRACE(viaCommit);
    RecordedDurability d;
    d.syncError = EIO;
    auto file = AtomicFile::create(target, ".config-*.yaml.tmp", 0600, d.steps);
    ASSERT_TRUE(file);
    const std::string temp = file->tempPath();
    ASSERT_TRUE(file->write("new"));
    auto st = viaCommit ? file->commit() : file->close();
    ASSERT_FALSE(st);
    // The message is the step's text followed by the system's wording for EIO.
    EXPECT_EQ(st.error().message(), "sync " + temp + ": Input/output error");
    EXPECT_EQ(st.error().sysError().value(), EIO);
    EXPECT_EQ(d.calls, std::vector<std::string>{"sync " + temp + " holding 'new'"});  // no rename
    EXPECT_EQ(test::readFile(target), "old");
    file->discard();
    EXPECT_EQ(entries(dir), std::vector<std::string>{"config.yaml"});
  }
}

// The real flush reaches the system: a descriptor that cannot be flushed
// (a pipe) gives the system's error.
TEST(AtomicFile, TheRealFlushIsTheSystemsFsync) {
  // fsync on a pipe fails with EINVAL. The path only labels the message, and nothing is created at
  // it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto st = AtomicFile::Durability::system().syncFile(fds[1], "/tmp/x.tmp");
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().sysError().value(), EINVAL);
  EXPECT_TRUE(st.error().message().starts_with("sync /tmp/x.tmp: ")) << st.error().message();
}

// replaceFile: the whole sequence in one call, each failing step named to
// the caller's message, the target as it was after any failure.
TEST(ReplaceFile, ReplacesWithTheFinalModeAndNamesTheStepThatFailed) {
  TempDir dir;
  Umask umask(0);
  const std::string target = dir.sub("plugin.json");
  // Indexes names by the ReplaceStep's integer value, so the enumerators must run create, write,
  // close, mode, rename in that order. " (temp)" is added when a temporary path exists, which a
  // failed create does not have.
  auto describe = [](ReplaceStep step, const std::string& temp, const core::Error& cause) {
    const char* names[] = {"create", "write", "close", "mode", "rename"};
    return core::Error(std::string(names[static_cast<int>(step)]) + (temp.empty() ? "" : " (temp)") + ": " +
                       cause.message());
  };
  // finalMode is set after the content is written, so the target ends as 0444 even though the file
  // was made 0600.
  ASSERT_TRUE(replaceFile(target, "one", {.pattern = ".p-*.tmp", .mode = 0600, .finalMode = 0444}, describe));
  EXPECT_EQ(test::readFile(target), "one");
  EXPECT_EQ(modeOf(target), 0444u);

  RecordedDurability flushFails;
  flushFails.syncError = EIO;
  // The injected flush fails inside the close step, which gives "close (temp): sync ...".
  auto st = replaceFile(target, "two", {.pattern = ".p-*.tmp"}, describe, flushFails.steps);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("close (temp): sync ")) << st.error().message();

  auto refused = replaceFile(target, "two",
                             {.pattern = ".p-*.tmp",
                              .rename = [](const std::string&, const std::string& to) -> core::Status {
                                return core::fail(core::sysError("rename " + to, EXDEV));
                              }},
                             describe);
  ASSERT_FALSE(refused);
  // The message is the step name, " (temp)", then the cause: "rename (temp): " + "rename <target>:
  // Invalid cross-device link".
  EXPECT_EQ(refused.error().message(), "rename (temp): rename " + target + ": Invalid cross-device link");

  // The folder is missing, so the create step fails before any temporary file exists, and no "
  // (temp)" appears.
  auto missing = replaceFile(dir.sub("gone/plugin.json"), "two", {.pattern = ".p-*.tmp"}, describe);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("create: ")) << missing.error().message();

  // None of the three failures changed the target or left a temporary file behind.
  EXPECT_EQ(test::readFile(target), "one");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"plugin.json"});
}

}  // namespace
}  // namespace vr::platform

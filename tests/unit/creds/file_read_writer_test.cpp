/*
 * Tests FileReadWriter, which keeps one string per service name as a member of a JSON object in a
 * single credentials file. Writes and removes take a lock in a locks folder beside the file, then
 * rename a new file into place with mode 0600. Reads take no lock. Each test works under a TempDir
 * and checks both the returned status and the bytes left on disk, so a failed operation is shown
 * to leave the old file as it was. Error messages are compared in full because their nested
 * prefixes (write, read, parse, lock) are part of the behaviour.
 */
#include "creds/file_read_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "creds/errors.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/lock.hpp"
#include "support/testutil.hpp"

namespace vr::creds {
namespace {

using test::TempDir;

using test::modeOf;

// Fails the current test but still returns an empty list when the listing fails, so the comparison
// that follows reports a mismatch instead of dereferencing a failed result.
std::vector<std::string> entries(const std::string& dir) {
  auto list = platform::listDir(dir);
  EXPECT_TRUE(list);
  return list ? *list : std::vector<std::string>{};
}

// The file holds tokens: it is 0600 whatever the umask, also when it replaces
// a file someone made wider.
TEST(FileReadWriter, TheFileIsPrivateWhateverTheUmask) {
  // Each mask is tried on a file first widened to 0666, so a 0600 result can come neither from the
  // umask nor from the old mode.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    TempDir tmp;
    const std::string path = tmp.sub("credentials.json");
    test::writeFile(path, "{}");
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    // The umask is restored straight after the write and before any assertion, because an ASSERT
    // returns early and would leave the process-wide mask changed for later tests.
    const mode_t saved = ::umask(mask);
    auto st = FileReadWriter(path, "svc").write("v");
    ::umask(saved);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(test::readFile(path), R"({"svc":"v"})");
  }
}

TEST(FileReadWriter, WriteCreatesPrivateFolderAndFileWithCompactSortedMembers) {
  TempDir tmp;
  // Neither folder level exists yet; the write must create both, and both must come out 0700.
  const std::string dir = tmp.sub("home/.velmor-registry");
  const std::string path = dir + "/credentials.json";
  // Two services share one file, and b is written first, so the sorted result below shows that
  // member order comes from the names and not from the order of writes.
  FileReadWriter b(path, "velmor-registry:https://b.example");
  FileReadWriter a(path, "velmor-registry:https://a.example");

  ASSERT_TRUE(b.write(R"({"access_token":"x"})"));
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(tmp.sub("home")), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);
  ASSERT_TRUE(a.write("plain"));
  EXPECT_EQ(modeOf(path), 0600u);

  // Members are sorted by name and written without spaces; a value that is itself JSON text is
  // stored as a plain string with its quotes escaped.
  EXPECT_EQ(
      test::readFile(path),
      R"({"velmor-registry:https://a.example":"plain","velmor-registry:https://b.example":"{\"access_token\":\"x\"}"})");
  // No temporary file is left next to it; the lock lives in its own folder.
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"credentials.json", "locks"}));

  // read gives the stored value back unescaped, exactly as it was written.
  auto got = b.read();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, R"({"access_token":"x"})");
  EXPECT_EQ(b.location(), path);
}

// Only folders the write creates get 0700: an existing 0755 folder keeps its mode, while the file,
// 0644 before, still ends up 0600.
TEST(FileReadWriter, ExistingFolderKeepsItsModeAndFileIsPrivate) {
  TempDir tmp;
  ASSERT_TRUE(platform::mkdirAll(tmp.sub("reg"), 0755));
  const std::string path = tmp.sub("reg/credentials.json");
  test::writeFile(path, R"({"s":"old"})");
  ASSERT_TRUE(platform::chmodPath(path, 0644));

  FileReadWriter f(path, "s");
  ASSERT_TRUE(f.write("new"));
  EXPECT_EQ(modeOf(tmp.sub("reg")), 0755u);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(test::readFile(path), R"({"s":"new"})");
}

TEST(FileReadWriter, MissingFileOrMemberIsNotExist) {
  TempDir tmp;
  const std::string path = tmp.sub("credentials.json");
  // The null pointer means no file is written, so the three passes cover no file, an empty object,
  // and an object holding only another service; remove must report the same not-exist message as
  // read.
  for (const char* content : {static_cast<const char*>(nullptr), "{}", R"({"other":"v"})"}) {
    if (content) test::writeFile(path, content);
    FileReadWriter f(path, "svc");
    auto got = f.read();
    ASSERT_FALSE(got);
    EXPECT_TRUE(core::is(got.error(), kErrCredentialsNotExist));
    EXPECT_EQ(got.error().message(), "credentials do not exist: path=" + path + " service=svc");
    auto del = f.remove();
    ASSERT_FALSE(del);
    EXPECT_EQ(del.error().message(), got.error().message());
  }
}

TEST(FileReadWriter, CorruptFileFailsEveryOperationAndIsLeftAlone) {
  TempDir tmp;
  const std::string path = tmp.sub("credentials.json");
  const std::string prefix = "failed to parse credentials file " + path + ": ";
  struct Case {
    const char* content;
    const char* exactCause;  // nullptr: any cause from the JSON reader
  };
  // Cases: text that is not JSON, an empty file, a null top level (the only case with a fixed
  // cause), a non-string value even in a member other than svc, an array, and trailing text after
  // a valid object.
  for (const Case& c : {Case{"not json", nullptr}, Case{"", nullptr}, Case{"null", "expected a JSON object"},
                        Case{R"({"svc":1})", nullptr}, Case{R"({"svc":"ok","n":null})", nullptr},
                        Case{R"(["svc"])", nullptr}, Case{R"({"svc":"a"} trailing)", nullptr}}) {
    SCOPED_TRACE(c.content);
    test::writeFile(path, c.content);
    FileReadWriter f(path, "svc");

    auto got = f.read();
    ASSERT_FALSE(got);
    // A corrupt file must not look like a missing entry, or a caller could treat it as absent and
    // overwrite it.
    EXPECT_FALSE(core::is(got.error(), kErrCredentialsNotExist));
    EXPECT_TRUE(got.error().message().starts_with(prefix)) << got.error().message();
    if (c.exactCause) {
      EXPECT_EQ(got.error().message(), prefix + c.exactCause);
    }

    auto wrote = f.write("v");
    ASSERT_FALSE(wrote);
    EXPECT_TRUE(core::is(wrote.error(), kErrCredentialsWrite));
    // The write error wraps the read error, which shows that write parses the existing file first
    // and refuses to replace content it cannot parse.
    EXPECT_EQ(wrote.error().message(), "failed to write credentials: path=" + path + ": " + got.error().message());
    EXPECT_FALSE(f.remove());
    // None of the three failed operations changed the file's bytes.
    EXPECT_EQ(test::readFile(path), c.content);
  }
}

// What is not a regular file, or holds more than the limit, is not read:
// every operation fails with the read error and leaves the entry as it is.
// Nor is a file written past the limit, which could not be read back.
TEST(FileReadWriter, OnlyARegularFileWithinTheLimitIsReadOrWritten) {
  TempDir tmp;
  const std::string fifo = tmp.sub("fifo.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = tmp.sub("large.json");
  // The file is kMaxCredentialsFileBytes + 10 bytes long: 8 for the opening {"svc":" and 2 for the
  // closing "}. The stat at the end of the test confirms that size.
  test::writeFile(large, "{\"svc\":\"" + std::string(kMaxCredentialsFileBytes, 'x') + "\"}");
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "read " + fifo + ": not a regular file"},
      {large, "read " + large + ": larger than " + std::to_string(kMaxCredentialsFileBytes) + " bytes"},
  };
  // For both the FIFO and the oversized file, read fails with the read cause, and write fails with
  // that same read error wrapped, before it writes anything.
  for (const auto& [path, cause] : cases) {
    SCOPED_TRACE(path);
    FileReadWriter f(path, "svc");
    auto got = f.read();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "failed to read credentials file " + path + ": " + cause);
    auto wrote = f.write("v");
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error().message(), "failed to write credentials: path=" + path + ": " + got.error().message());
  }
  EXPECT_EQ(platform::statPath(large)->size, kMaxCredentialsFileBytes + 10);

  // The second half checks the limit on writes: the size tested is that of the encoded file, not
  // of the value alone.
  const std::string path = tmp.sub("credentials.json");
  FileReadWriter f(path, "svc");
  ASSERT_TRUE(f.write("small"));
  auto wrote = FileReadWriter(path, "other").write(std::string(kMaxCredentialsFileBytes, 'y'));
  // The expected size is the compact encoding with the new member's value left empty, plus the
  // length of that value. The message reports this total.
  const size_t encoded = std::string(R"({"other":"","svc":"small"})").size() + kMaxCredentialsFileBytes;
  ASSERT_FALSE(wrote);
  EXPECT_TRUE(core::is(wrote.error(), kErrCredentialsWrite));
  EXPECT_EQ(wrote.error().message(), "failed to write credentials: path=" + path +
                                         ": failed to write credentials file " + path + ": " + std::to_string(encoded) +
                                         " bytes, more than " + std::to_string(kMaxCredentialsFileBytes));
  // The refused write kept the member written before it.
  EXPECT_EQ(f.read().value(), "small");
}

// Each content puts token-like text in the part the reader fails on. The message must give only a
// line and column, never those bytes.
TEST(FileReadWriter, ParseErrorsNeverQuoteTheFileContent) {
  TempDir tmp;
  const std::string path = tmp.sub("credentials.json");
  for (const char* content :
       {R"({"svc":"{\"access_token\":\"SECRET-123)", R"({"svc":"SECRET-123"} SECRET-456)", R"({"svc": SECRET-123})"}) {
    test::writeFile(path, content);
    auto got = FileReadWriter(path, "svc").read();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message().find("SECRET"), std::string::npos) << got.error().message();
    EXPECT_NE(got.error().message().find("parse error at line 1"), std::string::npos) << got.error().message();
  }
}

// The brackets go far past the reader's 512-level limit. The reported column, head.size() + 512,
// shows the reader stops at that depth instead of running through all 100000 brackets. The file is
// left unchanged.
TEST(FileReadWriter, NestingPastTheReadersLimitIsAParseError) {
  TempDir tmp;
  const std::string path = tmp.sub("credentials.json");
  const std::string head = R"({"svc":"ok","x":)";
  const std::string content = head + std::string(100000, '[') + std::string(100000, ']') + "}";
  test::writeFile(path, content);
  auto got = FileReadWriter(path, "svc").read();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "failed to parse credentials file " + path + ": parse error at line 1, column " +
                                       std::to_string(head.size() + 512) + ": nesting deeper than 512 levels");
  EXPECT_EQ(test::readFile(path), content);
}

// Reading "a" fails although its own value is a string: every member must be a string, and the
// error names the one that is not.
TEST(FileReadWriter, NonStringMemberNamesTheMember) {
  TempDir tmp;
  const std::string path = tmp.sub("credentials.json");
  test::writeFile(path, R"({"a":"x","b":{"nested":true}})");
  auto got = FileReadWriter(path, "a").read();
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("\"b\""), std::string::npos) << got.error().message();
}

// The kept member's value holds an escaped backslash, and a rewrite must give it back byte for
// byte. Removing the last member deletes the file itself, leaving only the locks folder.
TEST(FileReadWriter, DeletingTheLastMemberRemovesTheFileAndOthersStayUnchanged) {
  TempDir tmp;
  const std::string path = tmp.sub("credentials.json");
  test::writeFile(path, R"({"keep":"{\"k\":\"\\u00e9\"}","drop":"v"})");
  FileReadWriter drop(path, "drop"), keep(path, "keep");

  ASSERT_TRUE(drop.remove());
  EXPECT_EQ(test::readFile(path), R"({"keep":"{\"k\":\"\\u00e9\"}"})");
  EXPECT_EQ(modeOf(path), 0600u);
  ASSERT_TRUE(keep.remove());
  EXPECT_FALSE(platform::statPath(path));
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"locks"});
}

// The working folder is restored before any assertion, so a failure cannot leave later tests
// running inside the temporary folder. The file and the lock land under tmp/sub, the relative path
// taken against the folder current at the time of the write.
TEST(FileReadWriter, RelativePathIsResolvedAgainstTheCurrentFolder) {
  TempDir tmp;
  auto cwd = platform::currentDir();
  ASSERT_TRUE(cwd);
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  FileReadWriter f("sub/credentials.json", "svc");
  auto st = f.write("v");
  ASSERT_EQ(::chdir(cwd->c_str()), 0);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(test::readFile(tmp.sub("sub/credentials.json")), R"({"svc":"v"})");
  EXPECT_FALSE(platform::lockFilePath(tmp.sub("sub"), "credentials", "credentials.json").empty());
  EXPECT_TRUE(platform::statPath(platform::lockFilePath(tmp.sub("sub"), "credentials", "credentials.json")));
}

// The parent path is a regular file, so creating the folder fails, and the write error says so.
TEST(FileReadWriter, FolderThatIsAFileIsReported) {
  TempDir tmp;
  test::writeFile(tmp.sub("reg"), "a file");
  auto st = FileReadWriter(tmp.sub("reg/credentials.json"), "svc").write("v");
  ASSERT_FALSE(st);
  EXPECT_TRUE(core::is(st.error(), kErrCredentialsWrite));
  EXPECT_TRUE(st.error().message().starts_with("failed to write credentials: path=" + tmp.sub("reg/credentials.json") +
                                               ": failed to create credentials directory " + tmp.sub("reg") + ": "))
      << st.error().message();
}

// writeMap is called directly with a target the rename cannot replace. The temporary file must be
// gone afterwards and the folder's content untouched.
TEST(FileReadWriter, FailedReplaceLeavesTheOldFileAndNoTemporaryFile) {
  TempDir tmp;
  // A non-empty folder where the file should go: rename(2) cannot replace it.
  test::writeFile(tmp.sub("credentials.json/inside"), "x");
  FileReadWriter f(tmp.sub("credentials.json"), "svc");
  auto st = f.writeMap(tmp.sub("credentials.json"), {{"svc", "v"}});
  ASSERT_FALSE(st);
  EXPECT_TRUE(
      st.error().message().starts_with("failed to replace credentials file " + tmp.sub("credentials.json") + ": "))
      << st.error().message();
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"credentials.json"});
  EXPECT_EQ(test::readFile(tmp.sub("credentials.json/inside")), "x");

  // Unlike write, writeMap does not create the parent folder, so creating the temporary file is
  // the step that fails.
  auto noDir = f.writeMap(tmp.sub("missing/credentials.json"), {{"svc", "v"}});
  ASSERT_FALSE(noDir);
  EXPECT_TRUE(noDir.error().message().starts_with("failed to create temporary credentials file: "));
}

// Bytes that are not valid UTF-8 fail at encoding, before any file is created.
TEST(FileReadWriter, TextThatIsNotUtf8CannotBeEncoded) {
  TempDir tmp;
  const std::string path = tmp.sub("credentials.json");
  auto st = FileReadWriter(path, "svc").write(std::string("\xff\xfe"));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("failed to encode credentials file " + path + ": "), std::string::npos);
  EXPECT_FALSE(platform::statPath(path));
}

// A child process holds the credentials lock until the parent closes a pipe.
class LockHolder {
 public:
  // Two pipes order the processes. The child reports on ready whether it got the lock, then blocks
  // reading release until the parent's write end closes. Each side closes the ends it does not
  // use; if the child kept release[1] open, its read would never see end of file.
  explicit LockHolder(const std::string& dir) {
    int ready[2], release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid_ = ::fork();
    // The child leaves with _exit so that no atexit handlers or test framework teardown run in the
    // forked copy.
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      auto lock = platform::acquire(dir, "credentials", "credentials.json");
      char c = lock ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);  // returns when the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char c = 0;
    // The parent blocks until the child has answered, so once the constructor returns the lock is
    // already held or known not to be.
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    held_ = c == 'y';
  }
  // Closing the write end wakes the child, which exits and so gives up the lock. waitpid then
  // reaps it, so the lock is free before the test goes on.
  ~LockHolder() {
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool held() const { return held_; }

 private:
  // The child's pid, waited for in the destructor.
  pid_t pid_ = -1;
  // The parent's write end of the release pipe; closing it lets the child exit.
  int release_ = -1;
  // Whether the child reported that it acquired the lock.
  bool held_ = false;
};

// While another process holds the lock, write and remove fail at once instead of waiting, and the
// file keeps its old content. Once the holder goes out of scope, the same write succeeds.
TEST(FileReadWriter, LockHeldByAnotherProcessFailsWritesAtOnceAndLeavesTheFile) {
  TempDir tmp;
  const std::string path = tmp.sub("credentials.json");
  FileReadWriter f(path, "svc");
  ASSERT_TRUE(f.write("before"));
  const std::string lockPath = platform::lockFilePath(tmp.path(), "credentials", "credentials.json");
  {
    LockHolder holder(tmp.path());
    ASSERT_TRUE(holder.held());

    auto st = f.write("after");
    ASSERT_FALSE(st);
    EXPECT_TRUE(core::is(st.error(), kErrCredentialsWrite));
    // The write error carries the write prefix, then the lock cause and the lock file's path; the
    // remove error below has only the lock part.
    EXPECT_EQ(st.error().message(), "failed to write credentials: path=" + path + ": failed to lock credentials file " +
                                        path + ": lock is already in use: " + lockPath);
    auto del = f.remove();
    ASSERT_FALSE(del);
    EXPECT_EQ(del.error().message(),
              "failed to lock credentials file " + path + ": lock is already in use: " + lockPath);
    // Reads take no lock.
    auto got = f.read();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "before");
    EXPECT_EQ(test::readFile(path), R"({"svc":"before"})");
  }
  ASSERT_TRUE(f.write("after"));
  EXPECT_EQ(test::readFile(path), R"({"svc":"after"})");
}

}  // namespace
}  // namespace vr::creds

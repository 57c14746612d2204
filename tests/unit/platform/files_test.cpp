// renameNoReplace on both of its paths: the atomic refusal of the file system
// and the look-then-rename fallback for file systems without it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/testutil.hpp"

namespace vr::platform {
namespace {

namespace fs = std::filesystem;
using vr::test::TempDir;

// The two ways renameNoReplace can take: the file system's own refusal to replace, or looking at
// the target first and then renaming.
enum class Path { Atomic, LookThenRename };

// Turns the fallback on for the test's lifetime.
class ForcedPath {
 public:
  // Both values set the switch, so an Atomic run gets the atomic path even if an earlier test left
  // the fallback on; the destructor turns it off again so later tests see the default path.
  explicit ForcedPath(Path p) { forceLookThenRenameForTests(p == Path::LookThenRename); }
  ~ForcedPath() { forceLookThenRenameForTests(false); }
};

// Each TEST_P below runs once for each Path value given at the instantiation at the end.
class RenameNoReplace : public ::testing::TestWithParam<Path> {};

// What lies at the target: every kind of entry that must not be replaced.
struct Target {
  const char* kind;
  // Builds the entry at `path`; `tmp` is for whatever a link points at, which lies outside the
  // target name.
  std::function<void(const std::string& path, const TempDir& tmp)> make;
};

// Links point at real entries holding "theirs", so a rename that followed or replaced them would
// show up in the contents or types checked afterwards.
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
  // Kept alive for the whole test, so every rename in both loops takes the chosen path.
  ForcedPath forced(GetParam());
  for (bool sourceIsFolder : {false, true}) {
    for (const auto& t : kTargets) {
      SCOPED_TRACE(std::string(t.kind) + (sourceIsFolder ? ", folder moved" : ", file moved"));
      // A fresh folder for each case, so no target from an earlier kind is still there.
      TempDir tmp;
      const std::string from = tmp.sub("ours"), to = tmp.sub("target");
      if (sourceIsFolder) {
        test::writeFile(from + "/SKILL.md", "ours");
      } else {
        test::writeFile(from, "ours");
      }
      t.make(to, tmp);
      // Taken without following links, so a link replaced by a real file or folder would change
      // the type.
      const auto before = fs::symlink_status(to).type();

      auto st = renameNoReplace(from, to);
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().sysError(), std::error_code(EEXIST, std::generic_category())) << st.error().message();
      EXPECT_EQ(fs::symlink_status(to).type(), before);
      EXPECT_EQ(test::readFile(sourceIsFolder ? from + "/SKILL.md" : from), "ours");
      // Only a regular file's content is read back; reading through a link or pipe would tell
      // nothing more.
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
  ForcedPath forced(GetParam());
  TempDir tmp;
  test::writeFile(tmp.sub("file"), "ours");
  test::writeFile(tmp.sub("dir/SKILL.md"), "skill");
  ASSERT_TRUE(renameNoReplace(tmp.sub("file"), tmp.sub("moved-file")));
  ASSERT_TRUE(renameNoReplace(tmp.sub("dir"), tmp.sub("moved-dir")));
  EXPECT_FALSE(fs::exists(tmp.sub("file")));
  EXPECT_FALSE(fs::exists(tmp.sub("dir")));
  EXPECT_EQ(test::readFile(tmp.sub("moved-file")), "ours");
  EXPECT_EQ(test::readFile(tmp.sub("moved-dir/SKILL.md")), "skill");

  // A missing source is the rename's own error, on either path.
  auto st = renameNoReplace(tmp.sub("absent"), tmp.sub("free"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().sysError(), std::error_code(ENOENT, std::generic_category())) << st.error().message();
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.sub("free"))));
}

// Names the instances Atomic and LookThenRename so failures show which path failed.
INSTANTIATE_TEST_SUITE_P(BothPaths, RenameNoReplace, ::testing::Values(Path::Atomic, Path::LookThenRename),
                         [](const auto& info) { return info.param == Path::Atomic ? "Atomic" : "LookThenRename"; });

}  // namespace
}  // namespace vr::platform

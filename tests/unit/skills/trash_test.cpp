/*
 * Tests the trash used for skills that a sync removes. Run folders are named from a UTC second, an
 * agent, a scope and an optional counter, and the time can be read back from the name. Leftover
 * names are recognised only in exact forms. A Trash creates its folder on the first keep and moves
 * entries into it. pruneTrash deletes only real run folders that are more than thirty days old.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/file.hpp"
#include "skills/trash.hpp"
#include "support/testutil.hpp"

namespace vr::skills {
namespace {

namespace fs = std::filesystem;

// Builds a time point from calendar fields read as UTC, so the folder names checked below do not
// depend on the machine's time zone.
TrashClock::time_point at(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm treats the fields as UTC, while mktime would apply the local zone.
  return TrashClock::from_time_t(::timegm(&tm));
}

TEST(TrashNames, RunFolderNamesAreSortableUtcAndReadBack) {
  auto t = at(2026, 12, 16, 20, 30, 5);
  EXPECT_EQ(trashFolderName(t, "codex", "project"), "20261216T203005Z-codex-project");
  EXPECT_EQ(trashFolderName(t, "claude", "personal", 3), "20261216T203005Z-claude-personal-3");
  // Reading the name back gives the same second whether or not it has a counter suffix.
  EXPECT_EQ(trashFolderTime("20261216T203005Z-codex-project"), t);
  EXPECT_EQ(trashFolderTime("20261216T203005Z-claude-personal-3"), t);
  EXPECT_TRUE(trashFolderName(at(2026, 1, 2, 3, 4, 5), "copilot", "project") <
              trashFolderName(at(2026, 10, 1, 0, 0, 0), "copilot", "project"));
  // Each of these is rejected: missing parts, an unknown agent or scope, an empty or non-numeric
  // counter, a space instead of T, month 13, and a non-digit in the date.
  for (std::string bad :
       {"", "notes", "20261216T203005Z", "20261216T203005Z-codex", "20261216T203005Z-vim-project",
        "20261216T203005Z-codex-global", "20261216T203005Z-codex-project-", "20261216T203005Z-codex-project-x",
        "20261216 203005Z-codex-project", "20261316T203005Z-codex-project", "2026121xT203005Z-codex-project",
        "20261216T203005Z-codex-projectx"})
    EXPECT_FALSE(trashFolderTime(bad)) << bad;
}

// Each prefix must be followed by exactly the digits or words its pattern expects, so bare
// prefixes and mixed digits are not claimed.
TEST(TrashNames, OwnLeftoversAreOnlyOurExactPatterns) {
  for (std::string ours : {".velmor-registry-sync-123", ".trash-skill-1765900000000000000", ".trash-a-b-12",
                           ".skill-lock-42.json.tmp", ".velmor-registry-plugin-7.tmp"})
    EXPECT_TRUE(isOwnLeftover(ours)) << ours;
  for (std::string theirs :
       {"mine", ".velmor-registry-sync-", ".velmor-registry-sync-12x", ".trash-", ".trash-x", ".trash-x-",
        ".trash-x-1a", ".skill-lock-.json.tmp", "trash-x-1", ".hidden", "sync-skills"})
    EXPECT_FALSE(isOwnLeftover(theirs)) << theirs;
}

TEST(TrashKeep, MovesEntriesIntoOneRunFolderAndRunsOfOneSecondDoNotCollide) {
  test::TempDir dir;
  const std::string root = dir.sub("trash");
  const auto now = at(2026, 12, 16, 20, 30, 0);
  test::writeFile(dir.sub("skills/a/SKILL.md"), "a");
  test::writeFile(dir.sub("skills/b.txt"), "b");
  test::writeFile(dir.sub("skills/c/SKILL.md"), "c");

  Trash first(root, "codex", "project", now);
  EXPECT_EQ(first.folder(), "");  // nothing made before something is kept
  EXPECT_FALSE(fs::exists(root));
  ASSERT_TRUE(first.keep(dir.sub("skills/a")));
  ASSERT_TRUE(first.keep(dir.sub("skills/b.txt")));
  // A source that no longer exists still returns true but is not counted, so count stays at 2.
  ASSERT_TRUE(first.keep(dir.sub("skills/gone")));  // vanished meanwhile: nothing to keep
  EXPECT_EQ(first.count(), 2u);
  EXPECT_EQ(first.folder(), root + "/20261216T203000Z-codex-project");
  EXPECT_EQ(test::readFile(first.folder() + "/a/SKILL.md"), "a");
  EXPECT_EQ(test::readFile(first.folder() + "/b.txt"), "b");
  EXPECT_FALSE(fs::exists(dir.sub("skills/a")));
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  // The trash root is created with mode 0700, so only its owner can open it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Trash second(root, "codex", "project", now);
  ASSERT_TRUE(second.keep(dir.sub("skills/c")));
  // A second run in the same second gets the counter 2 rather than reusing the first folder.
  EXPECT_EQ(second.folder(), root + "/20261216T203000Z-codex-project-2");
  EXPECT_EQ(test::readFile(second.folder() + "/c/SKILL.md"), "c");
}

TEST(TrashPrune, OnlyOurOldRealFoldersGo) {
  test::TempDir dir;
  const std::string root = dir.sub("trash");
  const auto now = at(2026, 12, 16, 12, 0, 0);
  const std::vector<std::string> gone = {"20261116T115959Z-codex-project", "20250101T000000Z-claude-personal-4"};
  // Here the stamp is exactly 30 × 86400 seconds before now, so only stamps that are strictly
  // older are pruned. A future stamp, an unknown agent and an unparseable name also stay.
  const std::vector<std::string> stay = {"20261116T120000Z-codex-project",  // exactly 30 days
                                         "20261201T000000Z-copilot-personal", "20270101T000000Z-codex-project",
                                         "20200101T000000Z-other-project", "old-notes"};
  for (const auto& n : gone) test::writeFile(root + "/" + n + "/x/SKILL.md", "x");
  for (const auto& n : stay) test::writeFile(root + "/" + n + "/x/SKILL.md", "x");
  // A plain file with a run-folder name stays, because only directories are pruned.
  test::writeFile(root + "/20200101T000000Z-codex-project-9", "a file, not a folder of ours");
  test::writeFile(dir.sub("elsewhere/precious"), "p");
  // A link with a run-folder name is neither followed nor removed, so the folder it points to
  // keeps its content.
  fs::create_directory_symlink(dir.sub("elsewhere"), root + "/20200101T000000Z-codex-personal");

  pruneTrash(root, now);
  for (const auto& n : gone) EXPECT_FALSE(fs::exists(root + "/" + n)) << n;
  for (const auto& n : stay) EXPECT_TRUE(fs::exists(root + "/" + n)) << n;
  EXPECT_TRUE(fs::exists(root + "/20200101T000000Z-codex-project-9"));
  EXPECT_TRUE(fs::is_symlink(root + "/20200101T000000Z-codex-personal"));
  EXPECT_EQ(test::readFile(dir.sub("elsewhere/precious")), "p");

  // A trash root that is a link is never looked into.
  fs::create_directories(dir.sub("linked/20200101T000000Z-codex-project"));
  fs::create_directory_symlink(dir.sub("linked"), dir.sub("trash-link"));
  // Pruning a root that is itself a link leaves its target untouched.
  pruneTrash(dir.sub("trash-link"), now);
  EXPECT_TRUE(fs::exists(dir.sub("linked/20200101T000000Z-codex-project")));
}

}  // namespace
}  // namespace vr::skills

/*
 * Checks the safeguards a skills sync applies before it touches a folder. It covers whether an
 * existing sync root carries a valid skill-lock.json marker or needs consent, and how a typed
 * answer or a missing terminal settles that consent. It also covers how the skills folder is
 * created and emptied, and how a per-root lock and pinned folder identities stop a second run or a
 * swapped folder. The SyncRootSafety fixture gives each test a temporary registry folder, a
 * project sync root and captured standard error and input, with `terminal` deciding what the
 * terminal check reports. Tests change settings and disk, then call the guard or command directly.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/lock.hpp"
#include "skills/sync.hpp"
#include "support/testutil.hpp"

namespace vr::skills {
namespace {

namespace fs = std::filesystem;

// The sentence that both the prompt and the non-interactive refusal splice in. The refusal cases
// show it for the Codex and Copilot project roots, but not for a personal root or Claude mode.
const std::string kNote =
    " Note: this folder may also be managed directly by other tools (e.g. `gh skill install`) or contain skills you "
    "wrote by hand \u2014 anything not tracked by this CLI's own sync will be deleted on future syncs.";

class SyncRootSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    cmd.settings.registryDir = dir.sub("home/.velmor-registry");
    cmd.settings.syncRoot = dir.sub("project/.agents/skills");
    cmd.settings.destDir = cmd.settings.syncRoot;
    cmd.settings.mode = cfg::SkillsMode::Codex;
    cmd.stderrLogger = std::make_shared<core::Logger>(err);
    cmd.stdinStream = &in;
    cmd.isTerminal = [this] { return terminal; };
  }
  // The consent question as the run asks it: on a terminal when `terminal`.
  core::Result<std::optional<ManifestV1>> consent() {
    // A new SyncGuard is built from the current settings on every call, so settings a test changes
    // after SetUp take effect. The prompt goes to the captured logger and the answer is read from
    // `in`.
    return SyncGuard(cmd.settings).ensureSyncRootConsent(terminal, *cmd.stderrLogger, &in);
  }
  void writeManifest(const std::string& json) { test::writeFile(cmd.settings.syncRoot + "/skill-lock.json", json); }
  // The prompt expected on standard error for an unmarked root, with `note` (kNote or empty)
  // placed between its two sentences.
  std::string prompt(const std::string& note) const {
    return cmd.settings.syncRoot + " exists but was not created by velmor-registry-cli." + note +
           " Proceed and manage it? [y/N] ";
  }

  test::TempDir dir;
  SyncCommand cmd;
  core::StringOutput err;
  core::StringInput in;
  bool terminal = false;
};

// No question is asked for a missing root, for a manifest whose managedBy names the CLI, or for
// the key spelled "ManagedBy", so member names match without regard to case. The empty standard
// error proves that no prompt was written in any of the three.
TEST_F(SyncRootSafety, MissingRootAndMarkedRootNeedNoConsent) {
  EXPECT_TRUE(consent());
  writeManifest(R"({"managedBy":"velmor-registry-cli","skills":[]})");
  EXPECT_TRUE(consent());
  writeManifest(R"({"ManagedBy":"velmor-registry-cli"})");
  EXPECT_TRUE(consent());
  EXPECT_EQ(err.str(), "");
}

struct AnswerCase {
  const char* name;
  std::string answer;
  bool accepted;
};
class ConsentAnswers : public SyncRootSafety, public ::testing::WithParamInterface<AnswerCase> {};

// Leading spaces are skipped and the first word is compared without regard to case. "Y", "yes" and
// "  YeS please" grant consent, while "n", an empty line, end of input and "yeah" are refused with
// an abort naming the root. The prompt is written in every case.
TEST_P(ConsentAnswers, OnATerminalTheFirstWordDecides) {
  fs::create_directories(cmd.settings.syncRoot);
  terminal = true;
  in.str(GetParam().answer);
  auto st = consent();
  EXPECT_EQ(err.str(), prompt(kNote));
  if (GetParam().accepted) {
    EXPECT_TRUE(st) << st.error().message();
  } else {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "aborted: " + cmd.settings.syncRoot + " was not confirmed as safe to manage");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsentAnswers,
                         ::testing::Values(AnswerCase{"Y", "Y\n", true}, AnswerCase{"yes", "yes\n", true},
                                           AnswerCase{"YesWithMore", "  YeS please\n", true},
                                           AnswerCase{"n", "n\n", false}, AnswerCase{"Empty", "\n", false},
                                           AnswerCase{"EndOfInput", "", false}, AnswerCase{"Yeah", "yeah\n", false}),
                         [](const auto& p) { return std::string(p.param.name); });

struct RefusalCase {
  const char* name;
  cfg::SkillsMode mode;
  bool personal;
  bool withNote;
};
class ConsentRefusal : public SyncRootSafety, public ::testing::WithParamInterface<RefusalCase> {};

// With no terminal, an unmarked root fails at once and nothing is written to standard error. The
// message points to an interactive rerun or manual removal, and carries kNote only for the Codex
// and Copilot project roots.
TEST_P(ConsentRefusal, WithoutATerminalRefusesWithTheNoteOnlyForProjectRoots) {
  cmd.settings.mode = GetParam().mode;
  cmd.settings.personalScope = GetParam().personal;
  fs::create_directories(cmd.settings.syncRoot);
  writeManifest("not json");  // an unparsable manifest is no marker
  auto st = consent();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            cmd.settings.syncRoot +
                " exists but was not created by velmor-registry-cli (no valid skill-lock.json marker "
                "found)." +
                (GetParam().withNote ? kNote : "") +
                " Refusing to modify it non-interactively. Re-run the same skills sync command (with the same "
                "project path and --mode) from an interactive terminal to confirm, or remove the folder manually");
  EXPECT_EQ(err.str(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsentRefusal,
                         ::testing::Values(RefusalCase{"CodexProject", cfg::SkillsMode::Codex, false, true},
                                           RefusalCase{"CopilotProject", cfg::SkillsMode::Copilot, false, true},
                                           RefusalCase{"CodexPersonal", cfg::SkillsMode::Codex, true, false},
                                           RefusalCase{"Claude", cfg::SkillsMode::Claude, false, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// The marker value must match exactly, so a differently cased CLI name counts as no marker and is
// refused off a terminal. A skill-lock.json that exists but cannot be read (here a folder of that
// name) is a hard error instead: it fails even on a terminal, before any question is asked.
TEST_F(SyncRootSafety, ManifestOfOtherCaseOrUnreadableIsNoMarker) {
  fs::create_directories(cmd.settings.syncRoot);
  writeManifest(R"({"managedBy":"Velmor-Registry-CLI"})");
  EXPECT_FALSE(consent());
  fs::remove(cmd.settings.syncRoot + "/skill-lock.json");
  fs::create_directories(cmd.settings.syncRoot + "/skill-lock.json");
  terminal = true;
  auto st = consent();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("manifest file exists at " + cmd.settings.syncRoot +
                                               "/skill-lock.json but "
                                               "cannot be read: "))
      << st.error().message();
  EXPECT_EQ(err.str(), "");  // no question asked
}

// guaranteeDestDir creates a missing skills folder and succeeds again when the folder already
// exists. It fails with a message naming the path when a regular file stands there.
TEST_F(SyncRootSafety, GuaranteeDestDir) {
  ASSERT_TRUE(cmd.guaranteeDestDir());
  EXPECT_TRUE(fs::is_directory(cmd.settings.destDir));
  EXPECT_TRUE(cmd.guaranteeDestDir());
  fs::remove_all(cmd.settings.destDir);
  test::writeFile(cmd.settings.destDir, "a file");
  auto st = cmd.guaranteeDestDir();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "intended skills folder " + cmd.settings.destDir + " is already a file");
}

// Only the exact recorded name, Sync-Skills and the lower-case skill-lock.json survive.
// "Recorded", the unrecorded and dot-prefixed folders, the upper-case manifest copy and the link
// are all removed, so names are compared with case.
TEST_F(SyncRootSafety, CleanDestDirKeepsOnlyRecordedSkillsWrapperAndManifest) {
  for (std::string name : {"Sync-Skills", "recorded", "mine", ".velmor-registry-sync-123", ".trash-x-1", "Recorded"})
    fs::create_directories(cmd.settings.destDir + "/" + name + "/sub");
  test::writeFile(cmd.settings.destDir + "/skill-lock.json", "{}");
  test::writeFile(cmd.settings.destDir + "/SKILL-LOCK.JSON", "{}");
  fs::create_directories(dir.sub("outside"));
  test::writeFile(dir.sub("outside/keep"), "x");
  fs::create_directory_symlink(dir.sub("outside"), cmd.settings.destDir + "/a-link");

  SyncRunState state;
  // The Metadata fields are id, name, version, file count and the created-by-registry flag, so the
  // one recorded name is "recorded".
  ASSERT_TRUE(cmd.cleanDestDir({Metadata{"id", "recorded", 1, 0, false}}, state));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(cmd.settings.destDir)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Sync-Skills", "recorded", "skill-lock.json"}));
  EXPECT_EQ(test::readFile(dir.sub("outside/keep")), "x");  // a link is removed, never followed
}

// acquireLock returns a release callable on success. A second acquire of a held root fails at once
// rather than waiting, and another root locks independently. Calling the release frees the root.
TEST_F(SyncRootSafety, SecondLockOfOneRootFailsAtOnceAndReleaseFreesIt) {
  auto first = SyncGuard::acquireLock(cmd.settings.registryDir, cmd.settings.syncRoot);
  ASSERT_TRUE(first) << first.error().message();
  auto second = SyncGuard::acquireLock(cmd.settings.registryDir, cmd.settings.syncRoot);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "a skills sync run is already in progress for " + cmd.settings.syncRoot +
                                          "; wait for it to finish and try again");
  auto other = SyncGuard::acquireLock(cmd.settings.registryDir, cmd.settings.syncRoot + "-other");
  EXPECT_TRUE(other);
  ASSERT_TRUE((*first)());
  EXPECT_TRUE(SyncGuard::acquireLock(cmd.settings.registryDir, cmd.settings.syncRoot));

  // A path without links keeps the lock file named after it.
  EXPECT_TRUE(fs::exists(platform::lockFilePath(cmd.settings.registryDir, "skills", cmd.settings.syncRoot)));

  // A regular file named locks in a fresh registry folder stops the lock folder from being
  // created, and the error says so after the root's name.
  test::writeFile(dir.sub("blocked/locks"), "a file");
  auto bad = SyncGuard::acquireLock(dir.sub("blocked"), cmd.settings.syncRoot);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("could not acquire skills sync lock for " + cmd.settings.syncRoot +
                                                ": could not create locks directory "))
      << bad.error().message();
}

// The guard holds the lock of its root from lock() until unlock() or its end.
TEST_F(SyncRootSafety, TheGuardHoldsTheLockUntilUnlockedOrGone) {
  // Probes by trying to take the lock, so a failure means someone else holds it. A successful
  // probe's result is dropped at once, and later probes that find the lock free show that dropping
  // the result releases it.
  auto taken = [this] { return !SyncGuard::acquireLock(cmd.settings.registryDir, cmd.settings.syncRoot); };
  {
    SyncGuard guard(cmd.settings);
    EXPECT_FALSE(taken());
    ASSERT_TRUE(guard.lock());
    EXPECT_TRUE(taken());
    ASSERT_TRUE(guard.unlock());
    EXPECT_FALSE(taken());
    ASSERT_TRUE(guard.lock());
    EXPECT_TRUE(taken());
  }
  EXPECT_FALSE(taken());
}

// Between the steps of a run, the sync root and the skills folder must still
// be the folders checked at the start: one replaced by another folder, or by a
// link, stops the run before it writes or removes anything there.
TEST_F(SyncRootSafety, FoldersReplacedAfterTheCheckStopTheRun) {
  // Claude mode, with the skills folder below the root, gives three folders to swap: the root, the
  // skills folder and the .claude folder above both.
  cmd.settings.projectDir = dir.sub("project");
  cmd.settings.userHomeDir = dir.sub("home");
  cmd.settings.mode = cfg::SkillsMode::Claude;
  cmd.settings.syncRoot = dir.sub("project/.claude/skills/velmor-registry");
  cmd.settings.destDir = cmd.settings.syncRoot + "/skills";
  fs::create_directories(dir.sub("elsewhere"));
  struct Case {
    const char* name;
    std::string swapped;
    bool byLink;
    std::string message;
  };
  const std::string linkNote =
      ": it is a symbolic link (the sync never writes through a link it did not make; remove the link and run the "
      "sync again)";
  // Each case names the path to move aside, whether a link to the moved folder or a new empty
  // folder replaces it, and the expected tail of the message.
  for (const Case& c : {Case{"root by a folder", cmd.settings.syncRoot, false, ": it was replaced while the sync ran"},
                        Case{"skills by a folder", cmd.settings.destDir, false, ": it was replaced while the sync ran"},
                        Case{"skills by a link", cmd.settings.destDir, true, linkNote},
                        Case{".claude by a link", dir.sub("project/.claude"), true, linkNote}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.sub("project"));
    fs::create_directories(cmd.settings.destDir);
    SyncGuard guard(cmd.settings);
    // The guard needs check, then pin, then recheck. This first recheck passes while nothing has
    // moved, so the failure below can come only from the swap.
    ASSERT_TRUE(guard.checkOwnFolders());
    ASSERT_TRUE(guard.pinOwnFolders());
    ASSERT_TRUE(guard.recheckOwnFolders());
    fs::rename(c.swapped, c.swapped + ".old");
    if (c.byLink) {
      fs::create_directory_symlink(c.swapped + ".old", c.swapped);
    } else {
      // A new folder at the same path differs from the pinned one only by identity. When the root
      // was the one moved aside, this call rebuilds it along with the skills folder.
      fs::create_directories(cmd.settings.destDir);
    }
    auto st = guard.recheckOwnFolders();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "refusing to use " + c.swapped + c.message);
  }
}

// One folder spelled two ways is one lock, also before the folder exists.
TEST_F(SyncRootSafety, LockOfARootReachedThroughALinkIsTheLockOfTheRoot) {
  fs::create_directories(dir.sub("project"));
  fs::create_directory_symlink(dir.sub("project"), dir.sub("alias"));
  // The first round runs before the sync root exists, so the alias must be resolved through the
  // part of the path that does exist to reach the same lock.
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists);
    if (exists) fs::create_directories(cmd.settings.syncRoot);
    auto first = SyncGuard::acquireLock(cmd.settings.registryDir, cmd.settings.syncRoot);
    ASSERT_TRUE(first) << first.error().message();
    auto second = SyncGuard::acquireLock(cmd.settings.registryDir, dir.sub("alias/.agents/skills"));
    ASSERT_FALSE(second);
    // The message names the root as this caller spelled it, not as it resolves.
    EXPECT_EQ(second.error().message(), "a skills sync run is already in progress for " +
                                            dir.sub("alias/.agents/skills") + "; wait for it to finish and try again");
    ASSERT_TRUE((*first)());
  }
}

}  // namespace
}  // namespace vr::skills

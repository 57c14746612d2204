/*
 * Tests the personal link step of a skill sync. A SyncLinks built from a SyncCommand's settings,
 * interactive flag, stderr logger and input stream links each skill folder of the content folder
 * into the agent's personal skills folder. It also removes its own dangling links and can predict
 * both actions for a dry run. The fixture points a Codex-mode personal sync at a temporary home,
 * with string streams for input and errors, so prompts and answers can be checked word for word.
 * Other tests cover consent for replacing existing entries, failures that become outcomes or end
 * the step, and the platform helpers that read and compare links.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/links.hpp"
#include "skills/sync.hpp"
#include "support/testutil.hpp"

namespace vr::skills {
namespace {

namespace fs = std::filesystem;

// Returns a link's stored target, or an empty string when the path is missing or is not a link.
// Errors go through error_code, so nothing throws.
std::string linkTarget(const std::string& path) {
  std::error_code ec;
  auto t = fs::read_symlink(path, ec);
  return ec ? std::string() : t.string();
}

class PersonalLinks : public ::testing::Test {
 protected:
  // Content folder and sync root are the same folder inside the home. It is created up front
  // because every test makes skill folders in it, and the links point into it.
  void SetUp() override {
    cmd.settings.userHomeDir = home.path();
    cmd.settings.mode = cfg::SkillsMode::Codex;
    cmd.settings.personalScope = true;
    cmd.settings.destDir = home.sub(".velmor-registry/skills/codex");
    cmd.settings.syncRoot = cmd.settings.destDir;
    // The logger writes into err, so each test can read back everything the step printed.
    cmd.stderrLogger = std::make_shared<core::Logger>(err);
    cmd.stdinStream = &in;
    fs::create_directories(cmd.settings.destDir);
  }
  // The Codex personal skills folder under the temporary home, where the links are made.
  std::string linkDir() const { return home.sub(".codex/skills"); }
  // The links step as the run makes it: -i and the answers from `in`.
  SyncLinks links() { return SyncLinks(cmd.settings, cmd.interactive, *cmd.stderrLogger, &in); }
  void makeSkill(const std::string& name) { fs::create_directories(cmd.settings.destDir + "/" + name); }

  test::TempDir home;
  core::StringOutput err;
  core::StringInput in;
  SyncCommand cmd;
};

TEST_F(PersonalLinks, FirstRunLinksEverythingSecondRunLeavesItUnchanged) {
  makeSkill("sync-skills");
  makeSkill("alpha");
  // Outcomes come back in the order of the names passed in. Each new link gets an absolute target
  // into the content folder.
  auto out = links().reconcileSymlinks({"sync-skills", "alpha"});
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].name, "sync-skills");
  EXPECT_EQ((*out)[0].status, "Linked");
  EXPECT_EQ((*out)[1].status, "Linked");
  EXPECT_EQ(linkTarget(linkDir() + "/alpha"), cmd.settings.destDir + "/alpha");
  EXPECT_TRUE(fs::path(linkTarget(linkDir() + "/alpha")).is_absolute());

  // The second run finds each link already pointing at its skill folder and reports Unchanged,
  // printing nothing.
  out = links().reconcileSymlinks({"sync-skills", "alpha"});
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[0].status, "Unchanged");
  EXPECT_EQ((*out)[1].status, "Unchanged");
  EXPECT_EQ(err.str(), "");
}

// One consent scenario: the interactive and override settings, the typed answers, whether the
// existing entry is a link or a real folder, and the status expected.
struct ConsentCase {
  const char* name;
  bool interactive;
  bool override;
  std::string answers;
  bool existingIsLink;
  std::string wantStatus;
};

class LinkConsent : public PersonalLinks, public ::testing::WithParamInterface<ConsentCase> {};

// An existing entry is replaced only with consent. Without -i, override gives that consent. With
// -i, consent needs a full line reading y or yes, in any letter case and with surrounding spaces,
// and any other answer or end of input skips the entry even under override.
TEST_P(LinkConsent, ReplacesOnlyWithConsent) {
  const ConsentCase& c = GetParam();
  makeSkill("alpha");
  fs::create_directories(linkDir());
  std::string entry = linkDir() + "/alpha";
  fs::create_directories(home.sub("elsewhere/alpha"));
  if (c.existingIsLink) {
    fs::create_directory_symlink(home.sub("elsewhere/alpha"), entry);
  } else {
    // The real folder holds a file and a link to elsewhere, so replacing it must remove the folder
    // without following the inner link into the user's data.
    fs::create_directories(entry);
    test::writeFile(entry + "/mine.txt", "hand-made");
    fs::create_directory_symlink(home.sub("elsewhere"), entry + "/inner-link");
  }
  cmd.interactive = c.interactive;
  cmd.settings.override = c.override;
  in.str(c.answers);

  auto out = links().reconcileSymlinks({"alpha"});
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[0].status, c.wantStatus);
  EXPECT_FALSE((*out)[0].err);
  std::string wantErr;
  // A prompt is printed only with -i. The skipped line follows in both modes, and the whole stderr
  // text is compared.
  if (c.interactive) wantErr += "Replace existing entry at " + entry + "? [y/N]\n";
  if (c.wantStatus == "Skipped") {
    wantErr += "Skipped link " + entry + ": an existing entry was left untouched\n";
    if (c.existingIsLink)
      EXPECT_EQ(linkTarget(entry), home.sub("elsewhere/alpha"));
    else
      EXPECT_EQ(test::readFile(entry + "/mine.txt"), "hand-made");
  } else {
    EXPECT_EQ(linkTarget(entry), cmd.settings.destDir + "/alpha");
  }
  EXPECT_EQ(err.str(), wantErr);
  // The user's own folder behind a replaced link or inner link is never followed.
  EXPECT_TRUE(fs::exists(home.sub("elsewhere/alpha")));
}

// Replacing an existing link reports Relinked, and replacing a real folder reports Linked. A final
// "y" without a line feed counts as no answer.
INSTANTIATE_TEST_SUITE_P(Cases, LinkConsent,
                         ::testing::Values(ConsentCase{"LinkNoOverride", false, false, "", true, "Skipped"},
                                           ConsentCase{"LinkOverride", false, true, "", true, "Relinked"},
                                           ConsentCase{"FolderNoOverride", false, false, "", false, "Skipped"},
                                           ConsentCase{"FolderOverride", false, true, "", false, "Linked"},
                                           ConsentCase{"AnswerY", true, false, "Y\n", true, "Relinked"},
                                           ConsentCase{"AnswerYes", true, false, "YES\n", false, "Linked"},
                                           ConsentCase{"AnswerSpacedYes", true, false, "  yes  \n", true, "Relinked"},
                                           ConsentCase{"AnswerN", true, true, "n\n", true, "Skipped"},
                                           ConsentCase{"AnswerEmpty", true, true, "\n", true, "Skipped"},
                                           ConsentCase{"EndOfInput", true, true, "", true, "Skipped"},
                                           ConsentCase{"NoLineFeedAtEnd", true, true, "y", true, "Skipped"}),
                         [](const auto& p) { return std::string(p.param.name); });

// A skill name may hold a bidirectional control (it is printable as a folder
// name); the prompt and the skipped line show it escaped.
TEST_F(PersonalLinks, PromptsNameTheEntryEscaped) {
  const std::string name = "evil\xe2\x80\xaetxt";
  makeSkill(name);
  fs::create_directories(linkDir() + "/" + name);
  cmd.interactive = true;
  in.str("n\n");
  auto out = links().reconcileSymlinks({name});
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[0].status, "Skipped");
  const std::string shown = linkDir() + "/evil\\u202etxt";
  EXPECT_EQ(err.str(), "Replace existing entry at " + shown + "? [y/N]\nSkipped link " + shown +
                           ": an existing entry was left untouched\n");
}

// The dry run's prediction against what pruning and reconciling then do to
// the same folders, for every kind of entry the link folder may hold. The
// content folder already holds what the run leaves there.
TEST_F(PersonalLinks, PreviewPredictsPruneAndReconcileWithoutTouchingAnything) {
  struct Setting {
    const char* name;
    bool override;
    bool interactive;
    std::string answers;
  };
  // Each setting starts again from fresh link and content folders, because the previous round's
  // reconcile changed them.
  for (const Setting& set : {Setting{"default", false, false, ""}, Setting{"override", true, false, ""},
                             Setting{"interactive, agreeing", false, true, "y\ny\ny\n"}}) {
    SCOPED_TRACE(set.name);
    fs::remove_all(home.sub(".codex"));
    fs::remove_all(cmd.settings.destDir);
    // No content folder named gone is made, so links pointing at it dangle.
    for (std::string name : {"sync-skills", "kept", "fresh", "taken", "mislinked"}) makeSkill(name);
    fs::create_directories(linkDir());
    fs::create_directory_symlink(cmd.settings.destDir + "/kept", linkDir() + "/kept");   // Unchanged
    fs::create_directory_symlink(cmd.settings.destDir + "/gone", linkDir() + "/gone");   // dangling: Removed
    fs::create_directory_symlink(cmd.settings.destDir + "/gone", linkDir() + "/fresh");  // dangling, then Linked
    fs::create_directories(linkDir() + "/taken");                                        // the user's folder
    fs::create_directory_symlink(home.sub("elsewhere"), linkDir() + "/mislinked");       // not ours
    fs::create_directory_symlink(home.sub("elsewhere"), linkDir() + "/theirs");          // not ours, never pruned
    cmd.settings.override = set.override;
    cmd.interactive = set.interactive;
    in.str(set.answers);
    const std::vector<std::string> names{"sync-skills", "kept", "fresh", "taken", "mislinked"};

    std::vector<std::string> lines;
    std::optional<core::Error> linkErr;
    // previewLinks fills lines and linkErr and returns the predicted outcomes. It must print
    // nothing, answer no prompt and leave the folders as they were, which the next checks confirm
    // before the real steps run.
    auto predicted = links().previewLinks(names, lines, linkErr);
    EXPECT_FALSE(linkErr);
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(fs::is_directory(linkDir() + "/taken"));
    EXPECT_TRUE(fs::is_symlink(linkDir() + "/gone"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(linkDir() + "/sync-skills")));

    // The real steps prune first and then reconcile, and the prediction must list the pruned
    // outcomes followed by the reconciled ones in that order.
    auto pruned = links().pruneDanglingLinks();
    auto reconciled = links().reconcileSymlinks(names);
    ASSERT_TRUE(pruned && reconciled);
    std::vector<std::pair<std::string, std::string>> want, got;
    for (const auto* list : {&*pruned, &*reconciled})
      for (const LinkOutcome& l : *list) want.emplace_back(l.name, l.status);
    for (const LinkOutcome& l : predicted) got.emplace_back(l.name, l.status);
    EXPECT_EQ(got, want);
    size_t changedLinks = 0;
    for (const LinkOutcome& l : *reconciled) changedLinks += l.status == "Linked" || l.status == "Relinked";
    // lines holds one entry for each link that would be made or replaced, so its count equals the
    // Linked and Relinked outcomes.
    EXPECT_EQ(lines.size(), changedLinks) << ::testing::PrintToString(lines);
    // The fixture's err and linkErr carry over between rounds, so they are cleared before the next
    // setting.
    err.str("");
    linkErr.reset();
  }
}

TEST_F(PersonalLinks, AnswersTypedAheadServeLaterPrompts) {
  for (std::string name : {"a", "b", "c"}) {
    makeSkill(name);
    fs::create_directories(linkDir() + "/" + name);
  }
  cmd.interactive = true;
  // Answers are read one line per prompt from the same stream, so answers typed ahead serve the
  // prompts in order: a and c are replaced, and b is kept.
  in.str("y\nn\nyes\n");
  auto out = links().reconcileSymlinks({"a", "b", "c"});
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[0].status, "Linked");
  EXPECT_EQ((*out)[1].status, "Skipped");
  EXPECT_EQ((*out)[2].status, "Linked");
}

// A link counts as ours when its target lies in the content folder, whether the target is absolute
// or relative to the link. Ours are removed only when dangling, while a foreign dangling link and
// a real folder are left.
TEST_F(PersonalLinks, PruneRemovesOnlyDanglingLinksOfOurs) {
  fs::create_directories(linkDir());
  makeSkill("kept");
  fs::create_directory_symlink(cmd.settings.destDir + "/kept", linkDir() + "/kept");
  fs::create_directory_symlink(cmd.settings.destDir + "/gone", linkDir() + "/gone");  // ours, dangling
  fs::create_directory_symlink(home.sub("other/gone"), linkDir() + "/foreign");       // not ours, dangling
  fs::create_directories(linkDir() + "/real");                                        // not a link
  // A relative link into the content folder is ours too.
  fs::create_symlink("../../.velmor-registry/skills/codex/old", linkDir() + "/relative");

  auto out = links().pruneDanglingLinks();
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].name, "gone");
  EXPECT_EQ((*out)[0].status, "Removed");
  EXPECT_EQ((*out)[1].name, "relative");
  EXPECT_EQ((*out)[1].status, "Removed");
  EXPECT_TRUE(fs::is_symlink(linkDir() + "/kept"));
  EXPECT_TRUE(fs::is_symlink(linkDir() + "/foreign"));
  EXPECT_TRUE(fs::is_directory(linkDir() + "/real"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(linkDir() + "/gone")));
}

TEST_F(PersonalLinks, LinkFolderThatIsALinkToTheContentFolderIsRefused) {
  fs::create_directories(home.sub(".codex"));
  fs::create_directory_symlink(cmd.settings.destDir, linkDir());
  // The link folder is resolved first and refused when it turns out to be the content folder
  // itself.
  auto dir = links().checkUserScopeSkillsDir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "personal skills directory " + linkDir() + " resolves to the content directory " +
                                       cmd.settings.destDir + "; use separate directories for content and links");
}

TEST_F(PersonalLinks, FailuresBecomeFailedOutcomesAndFolderErrorsEndTheStep) {
  makeSkill("a");
  makeSkill("b");
  fs::create_directories(linkDir());
  // Root ignores folder permissions, so the read-only case runs only for other users.
  if (::geteuid() != 0) {
    ::chmod(linkDir().c_str(), 0555);
    // With the link folder read-only, each link fails on its own. The step still succeeds and
    // returns a Failed outcome per skill, carrying that skill's error.
    auto out = links().reconcileSymlinks({"a", "b"});
    ::chmod(linkDir().c_str(), 0755);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ((*out)[0].status, "Failed");
    ASSERT_TRUE((*out)[0].err);
    EXPECT_TRUE((*out)[0].err->message().starts_with("skill a link failed: ")) << (*out)[0].err->message();
    EXPECT_EQ((*out)[1].status, "Failed");
  }
  // A file where the link folder should be: no outcomes, one error per step.
  fs::remove_all(home.sub(".codex"));
  // A file at .codex makes the link folder impossible to create. Reconcile and prune then end with
  // an error instead of outcomes.
  test::writeFile(home.sub(".codex"), "not a folder");
  auto rec = links().reconcileSymlinks({"a"});
  ASSERT_FALSE(rec);
  EXPECT_TRUE(rec.error().message().starts_with("failed to create personal skills directory " + linkDir() + ": "));
  auto pruned = links().pruneDanglingLinks();
  ASSERT_FALSE(pruned);
}

TEST(UserScopeSkillsDir, OnlyCodexAndCopilotHaveALinkFolder) {
  EXPECT_EQ(*userScopeSkillsDir("/h", cfg::SkillsMode::Codex), "/h/.codex/skills");
  EXPECT_EQ(*userScopeSkillsDir("/h", cfg::SkillsMode::Copilot), "/h/.copilot/skills");
  auto r = userScopeSkillsDir("/h", cfg::SkillsMode::Claude);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "personal skill links are not supported in \"claude\" mode");
}

TEST(LinkPlatform, ReadLinkTargetAndSameLinkPath) {
  test::TempDir dir;
  fs::create_directories(dir.sub("real/x"));
  fs::create_directory_symlink("real", dir.sub("rel"));
  // readLinkTarget resolves a relative target against the link's own folder. It returns an empty
  // string for a path that is not a link and a not-exist error for a missing one.
  auto t = platform::readLinkTarget(dir.sub("rel"));
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, dir.sub("real"));
  auto notLink = platform::readLinkTarget(dir.sub("real"));
  ASSERT_TRUE(notLink);
  EXPECT_EQ(*notLink, "");
  auto missing = platform::readLinkTarget(dir.sub("none"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(core::isNotExist(missing.error()));

  EXPECT_TRUE(platform::sameLinkPath(dir.sub("a/../none/"), dir.sub("none")));  // lexical, need not exist
  EXPECT_TRUE(platform::sameLinkPath(dir.sub("rel/x"), dir.sub("real/x")));     // same inode through a link
  EXPECT_FALSE(platform::sameLinkPath(dir.sub("REAL"), dir.sub("real")));       // no case folding, REAL missing
  EXPECT_FALSE(platform::sameLinkPath(dir.sub("real"), dir.sub("real/x")));
}

}  // namespace
}  // namespace vr::skills

/*
 * Tests the two files a sync keeps for itself. renderPluginManifest turns a base URL into manifest
 * JSON. reconcilePluginManifest compares those bytes with .claude-plugin/plugin.json under a root
 * and rewrites the file only on a difference, reporting created and changed. syncSkillsWrapperText
 * gives the SKILL.md text for each SkillsMode, and reconcileSyncSkillsWrapper writes it under
 * sync-skills/ against a recorded version. Both writers go through atomicWriteFile, whose
 * temporary files must never outlive a call; tempLeftovers and permissions check that.
 */
#include "skills/plugin.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "support/testutil.hpp"

namespace vr::skills {
namespace {

namespace fs = std::filesystem;

// Lists the temporary files atomicWriteFile may leave in dir, recognised by their name prefix; an
// empty result means none survived. fs::directory_iterator throws if dir does not exist.
std::vector<std::string> tempLeftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".velmor-registry-plugin-")) out.push_back(e.path());
  return out;
}

// The stat result is ignored; on failure st stays zero-initialised and 0 is returned, so a missing
// file fails any comparison with 0644.
mode_t permissions(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Members are sorted by key at every level, with two-space indents and one final line feed. The
// server URL is the base URL with a fixed gateway path appended.
TEST(PluginManifest, RendersSortedMembersWithTwoSpaceIndentAndFinalLineFeed) {
  auto bytes = renderPluginManifest(net::BaseUrl::parse("http://127.0.0.1:8080").value());
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(*bytes,
            "{\n"
            "  \"author\": {\n"
            "    \"name\": \"OSTRELLE Inc.\"\n"
            "  },\n"
            "  \"description\": \"Velmor Registry companion plugin for Claude Code\",\n"
            "  \"mcpServers\": {\n"
            "    \"velmor-registry\": {\n"
            "      \"type\": \"http\",\n"
            "      \"url\": \"http://127.0.0.1:8080/gateway/proxy/mcpgw/mcp\"\n"
            "    }\n"
            "  },\n"
            "  \"name\": \"velmor-registry\"\n"
            "}\n");
  // The name the shadowing check looks for is the one written.
  EXPECT_NE(bytes->find("\"name\": \"" + std::string(kPluginName) + "\"\n}"), std::string::npos);
}

// First call: the file is written with mode 0644 and both created and changed are set. Same bytes
// again: the file is untouched and neither flag is set. Bytes for another base URL: changed
// without created, and no temporary file remains.
TEST(PluginManifest, ReconcileCreatesThenLeavesAloneThenRewritesOnChange) {
  test::TempDir root;
  auto first = renderPluginManifest(net::BaseUrl::parse("https://a.example").value());
  ASSERT_TRUE(first);
  auto r = reconcilePluginManifest(root.path(), *first);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->created);
  EXPECT_TRUE(r->changed);
  std::string path = root.sub(".claude-plugin/plugin.json");
  EXPECT_EQ(test::readFile(path), *first);
  EXPECT_EQ(permissions(path), 0644u);

  r = reconcilePluginManifest(root.path(), *first);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->created);
  EXPECT_FALSE(r->changed);

  auto second = renderPluginManifest(net::BaseUrl::parse("https://b.example").value());
  r = reconcilePluginManifest(root.path(), *second);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->created);
  EXPECT_TRUE(r->changed);
  EXPECT_EQ(test::readFile(path), *second);
  EXPECT_TRUE(tempLeftovers(root.sub(".claude-plugin")).empty());
}

// A folder at the manifest path makes the read fail. That is reported as an error rather than
// taken as a missing file to be written over.
TEST(PluginManifest, UnreadableManifestIsAnError) {
  test::TempDir root;
  fs::create_directories(root.sub(".claude-plugin/plugin.json"));  // a folder: read fails, not "missing"
  auto r = reconcilePluginManifest(root.path(), "{}\n");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("failed to read plugin manifest at " +
                                              root.sub(".claude-plugin/plugin.json") + ": "))
      << r.error().message();
}

// A FIFO in the file's place (an open would wait for a writer) and a file
// past the limit (a sparse one of 2 GiB) are not read, and not replaced.
TEST(PluginManifest, OnlyARegularFileWithinTheLimitIsRead) {
  // Both failure cases share one path, so each case removes the path first; mkfifo fails on a path
  // that already exists.
  test::TempDir root;
  const std::string path = root.sub(".claude-plugin/plugin.json");
  fs::create_directories(root.sub(".claude-plugin"));
  struct Case {
    std::function<void()> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {[&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {[&] {
         test::writeFile(path, "");
         // resize_file to 2 << 30 bytes gives a 2 GiB file without writing its data.
         fs::resize_file(path, uintmax_t{2} << 30);
       },
       "larger than " + std::to_string(kMaxPluginManifestBytes) + " bytes"},
  };
  for (const Case& c : cases) {
    fs::remove(path);
    c.make();
    auto r = reconcilePluginManifest(root.path(), "{}\n");
    ASSERT_FALSE(r);
    // The reason is nested twice: an outer prefix naming the manifest, then "read <path>:" and the
    // reason.
    EXPECT_EQ(r.error().message(), "failed to read plugin manifest at " + path + ": read " + path + ": " + c.reason);
    // The reconcile wrote "{}\n", three bytes, so a regular three-byte file here would mean the
    // refused file was replaced.
    EXPECT_FALSE(fs::is_regular_file(path) && fs::file_size(path) == 3);
  }
}

// A link in the place of the plugin files leads nowhere: one in the folder's
// place is refused, one in the file's place is replaced without being read,
// even when what it leads to holds the very bytes.
TEST(PluginManifest, LinksInItsPlaceAreRefusedOrReplacedNeverFollowed) {
  // A link at the folder's place fails with an error asking for its removal. A link at the file's
  // place is replaced by a regular file; the outside target keeps its bytes.
  test::TempDir root;
  auto bytes = renderPluginManifest(net::BaseUrl::parse("https://a.example").value());
  ASSERT_TRUE(bytes);
  test::writeFile(root.sub("outside/plugin.json"), *bytes);
  fs::create_directories(root.sub("plain"));
  fs::create_directory_symlink(root.sub("outside"), root.sub("plain/.claude-plugin"));
  auto r = reconcilePluginManifest(root.sub("plain"), "{}\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "refusing to use " + root.sub("plain/.claude-plugin") +
                                     ": it is a symbolic link (the sync never writes through a link it did not "
                                     "make; remove the link and run the sync again)");

  fs::create_directories(root.sub("file/.claude-plugin"));
  fs::create_symlink(root.sub("outside/plugin.json"), root.sub("file/.claude-plugin/plugin.json"));
  r = reconcilePluginManifest(root.sub("file"), *bytes);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->created);
  // changed is set although the link's target holds the very same bytes, which shows the link was
  // not read for the comparison.
  EXPECT_TRUE(r->changed);
  EXPECT_FALSE(fs::is_symlink(root.sub("file/.claude-plugin/plugin.json")));
  EXPECT_EQ(test::readFile(root.sub("file/.claude-plugin/plugin.json")), *bytes);
  EXPECT_EQ(test::readFile(root.sub("outside/plugin.json")), *bytes);
}

// The second write replaces both the content and the mode (0600 to 0644), so the mode comes from
// each call, not from the file it replaces.
TEST(AtomicWriteFile, ReplacesTargetAndLeavesNoTemporaryFileOnFailure) {
  test::TempDir dir;
  std::string target = dir.sub("f");
  ASSERT_TRUE(atomicWriteFile(target, "one", 0600));
  ASSERT_TRUE(atomicWriteFile(target, "two", 0644));
  EXPECT_EQ(test::readFile(target), "two");
  EXPECT_EQ(permissions(target), 0644u);

  // Renaming a file over a non-empty folder fails, so the error comes from the move step, after
  // the temporary file exists; tempLeftovers then shows it was removed.
  fs::create_directories(dir.sub("d/sub"));  // a non-empty folder cannot be renamed over
  auto st = atomicWriteFile(dir.sub("d"), "x", 0644);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("failed to move temp file into place at " + dir.sub("d") + ": "))
      << st.error().message();
  EXPECT_TRUE(tempLeftovers(dir.path()).empty());

  // With no parent folder, the failure comes earlier, at creating the temporary file, so the
  // temporary file lives next to its target.
  st = atomicWriteFile(dir.sub("missing/f"), "x", 0644);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("failed to create temp file for " + dir.sub("missing/f") + ": "));
}

// One row per mode. It holds the text the front matter and body must contain, and whether the
// extra front-matter keys and the link-override phrases appear.
struct WrapperCase {
  cfg::SkillsMode mode;
  std::string description;
  std::string command;
  std::string invoke;
  std::string firstTime;
  bool claudeFrontMatter;
  bool linkColumn;
};

class WrapperText : public ::testing::TestWithParam<WrapperCase> {};

TEST_P(WrapperText, CarriesTheModesValuesAndPhrases) {
  const WrapperCase& c = GetParam();
  std::string text(syncSkillsWrapperText(c.mode));
  EXPECT_TRUE(text.starts_with("---\nname: sync-skills\ndescription: " + c.description + "\n")) << text;
  // The search starts at offset 4 to skip the opening "---\n"; a second one must close the front
  // matter.
  EXPECT_EQ(text.find("---\n", 4) != std::string::npos, true);
  EXPECT_EQ(text.back(), '\n');
  // Ends in exactly one line feed, never a blank last line.
  EXPECT_NE(text.substr(text.size() - 2), "\n\n");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find("disable-model-invocation: true\nargument-hint: \"[path]\"\narguments: [path]\n---\n") !=
                std::string::npos,
            c.claudeFrontMatter);
  EXPECT_NE(text.find("\n## Arguments\n\n| Variable | Description |"), std::string::npos);
  // The command must appear both with "$path" and bare.
  EXPECT_NE(text.find("`" + c.command + " $path`"), std::string::npos);
  EXPECT_NE(text.find("`" + c.command + "`"), std::string::npos);
  EXPECT_NE(text.find("substituting `$path` verbatim (not the literal text `$path`)"), std::string::npos);
  EXPECT_NE(text.find("`velmor-registry auth login` (this is the command that opens a browser device-flow login)"),
            std::string::npos);
  EXPECT_NE(text.find("from a real\nterminal once"), std::string::npos);
  EXPECT_NE(text.find("Report the Markdown table from the command's output"), std::string::npos);
  EXPECT_NE(text.find(c.invoke), std::string::npos) << c.invoke;
  EXPECT_NE(text.find(c.firstTime), std::string::npos) << c.firstTime;
  // The interactive flag and the link-override setting are mentioned only in modes whose row sets
  // linkColumn.
  EXPECT_EQ(text.find("`-i`/`--interactive`") != std::string::npos, c.linkColumn);
  EXPECT_EQ(text.find("`local.skills.link.override: true`") != std::string::npos, c.linkColumn);
  // Paragraph lines stay near 100 columns (table rows excepted).
  std::istringstream lines(text);
  // Each paragraph line may be at most 102 bytes. Table rows and the description line are exempt,
  // since the description is one long line.
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("|") && !line.starts_with("description:")) {
      EXPECT_LE(line.size(), 102u) << line;
    }
  }
}

// Each instance is named after modeText of its mode.
INSTANTIATE_TEST_SUITE_P(
    Modes, WrapperText,
    ::testing::Values(
        WrapperCase{cfg::SkillsMode::Claude,
                    "Sync the latest Velmor Registry skills into Claude Code from the user's Velmor Registry account.",
                    "velmor-registry skills sync --mode claude", "`/velmor-registry:<skill-name>`",
                    "start\na new Claude Code session once", true, false},
        WrapperCase{cfg::SkillsMode::Codex,
                    "Sync the latest Velmor Registry skills into Codex from the user's Velmor Registry account.",
                    "velmor-registry skills sync --mode codex", "by its bare name",
                    "new session may be needed before the new skills are discovered", false, true},
        WrapperCase{cfg::SkillsMode::Copilot,
                    "Sync the latest Velmor Registry skills into GitHub Copilot from the user's Velmor Registry "
                    "account.",
                    "velmor-registry skills sync --mode copilot", "`/<skill-name>` (no plugin prefix)",
                    "`/skills reload`", false, true}),
    [](const auto& p) { return std::string(cfg::modeText(p.param.mode)); });

// In this mode, the advice to retry escalated comes before the advice to log in. The skills
// folders named for two modes are checked too.
TEST(WrapperText, CodexRetriesEscalatedBeforeSendingToLogin) {
  std::string text(syncSkillsWrapperText(cfg::SkillsMode::Codex));
  auto retry = text.find("escalated (unsandboxed)");
  auto login = text.find("velmor-registry auth login");
  ASSERT_NE(retry, std::string::npos);
  EXPECT_LT(retry, login);
  EXPECT_NE(text.find("`not logged in to the Registry`"), std::string::npos);
  EXPECT_NE(text.find("`~/.codex/skills/`"), std::string::npos);
  EXPECT_NE(std::string(syncSkillsWrapperText(cfg::SkillsMode::Copilot)).find("`~/.copilot/skills/`"),
            std::string::npos);
}

// The logger writes into err, so notices can be read back as text.
class WrapperReconcile : public ::testing::Test {
 protected:
  test::TempDir dest;
  core::StringOutput err;
  core::Logger logger{err};
  std::string path() const { return dest.sub("sync-skills/SKILL.md"); }
};

// With nothing on disk, the file is written without a notice and the current version 9 is
// returned. With 9 recorded, the file counts as current and the user's edit is kept.
TEST_F(WrapperReconcile, WritesSilentlyWhenMissingAndKeepsEditsWhenCurrent) {
  auto v = reconcileSyncSkillsWrapper(dest.path(), 0, cfg::SkillsMode::Copilot, logger);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, 9);
  EXPECT_EQ(test::readFile(path()), std::string(syncSkillsWrapperText(cfg::SkillsMode::Copilot)));
  EXPECT_EQ(permissions(path()), 0644u);
  EXPECT_EQ(err.str(), "");

  test::writeFile(path(), "edited by the user");
  v = reconcileSyncSkillsWrapper(dest.path(), 9, cfg::SkillsMode::Copilot, logger);
  ASSERT_TRUE(v);
  EXPECT_EQ(test::readFile(path()), "edited by the user");
  EXPECT_EQ(err.str(), "");
}

TEST_F(WrapperReconcile, OtherRecordedVersionRewritesWithNotice) {
  // Older (8), none (0) and newer (10) all count as out of date once the file exists: it is
  // rewritten and a notice names both versions. A 0 with no file on disk is silent, as the
  // previous test shows.
  for (int recorded : {8, 0, 10}) {
    test::writeFile(path(), "old");
    err.str("");
    auto v = reconcileSyncSkillsWrapper(dest.path(), recorded, cfg::SkillsMode::Claude, logger);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, 9);
    EXPECT_EQ(err.str(), fmt::format("{} is out of date (recorded version {}, current version 9); rewriting it\n",
                                     path(), recorded));
    EXPECT_EQ(test::readFile(path()), std::string(syncSkillsWrapperText(cfg::SkillsMode::Claude)));
  }
}

// The notice names the wrapper's path, which holds the project path as given:
// its controls are escaped.
TEST(WrapperNotice, NamesThePathEscaped) {
  // The folder name holds an ESC sequence and a C1 byte. The notice must show both in escaped form
  // rather than raw.
  test::TempDir dir;
  const std::string dest = dir.sub("pro\x1b[2Jject\xc2\x9b");
  test::writeFile(dest + "/sync-skills/SKILL.md", "old");
  core::StringOutput err;
  core::Logger logger(err);
  auto v = reconcileSyncSkillsWrapper(dest, 8, cfg::SkillsMode::Codex, logger);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(err.str(),
            dir.sub("pro\\x1b[2Jject\\u009b") +
                "/sync-skills/SKILL.md is out of date (recorded version 8, current version 9); rewriting it\n");
}

// The wrapper is ours: a link in the place of its folder or its file is
// removed (the link only) and replaced by a real folder and file, whatever the
// recorded version says; nothing is written where the link leads.
TEST_F(WrapperReconcile, LinksInItsPlaceAreReplacedNeverWrittenThrough) {
  // In both cases the recorded version equals the current one, yet the link is still replaced. No
  // notice is logged, since nothing counted as out of date.
  test::TempDir outside;
  test::writeFile(outside.sub("SKILL.md"), "outside");
  struct Case {
    const char* name;
    std::string link, target;
  };
  for (const Case& c :
       {Case{"folder", dest.sub("sync-skills"), outside.path()}, Case{"file", path(), outside.sub("SKILL.md")}}) {
    SCOPED_TRACE(c.name);
    // Each case starts from no sync-skills folder, then places its link.
    fs::remove_all(dest.sub("sync-skills"));
    fs::create_directories(dest.path());
    fs::create_directories(fs::path(c.link).parent_path());
    fs::create_symlink(c.target, c.link);
    auto v = reconcileSyncSkillsWrapper(dest.path(), 9, cfg::SkillsMode::Codex, logger);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_FALSE(fs::is_symlink(dest.sub("sync-skills")));
    EXPECT_FALSE(fs::is_symlink(path()));
    EXPECT_EQ(test::readFile(path()), std::string(syncSkillsWrapperText(cfg::SkillsMode::Codex)));
    EXPECT_EQ(test::readFile(outside.sub("SKILL.md")), "outside");
    EXPECT_EQ(err.str(), "");
  }
}

// A folder at SKILL.md makes the final rename fail. No notice is logged first, and the temporary
// file is removed.
TEST_F(WrapperReconcile, FolderInPlaceOfTheFileFailsAtTheRename) {
  fs::create_directories(path() + "/inside");
  auto v = reconcileSyncSkillsWrapper(dest.path(), 9, cfg::SkillsMode::Codex, logger);
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().message().starts_with("failed to move temp file into place at " + path() + ": "))
      << v.error().message();
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(tempLeftovers(dest.sub("sync-skills")).empty());
}

}  // namespace
}  // namespace vr::skills

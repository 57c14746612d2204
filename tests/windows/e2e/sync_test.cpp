// `skills sync` of velmor-registry.exe under Wine against the dev registry:
// the three modes into a project given as a drive path, as "." and relative
// to the current folder, on a network share (UNC), claude in personal scope, and the Windows rules for
// the paths the Registry sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/dev_registry.hpp"
#include "support/registry_fixture.hpp"
#include "windows/e2e/wine_support.hpp"

namespace vr::test::wine {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kToken = "wine-e2e-static-token";

std::string rfc3339Now() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return buf;
}

// Names directly inside `dir`, sorted; empty when it cannot be listed.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// A home logged in to the dev registry (file_only tokens), its skill
// fixtures and a project folder.
class WineSync : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(project_.path());
    addSkill("id-alpha", "alpha", 3, {{"docs/guide.md", "# Guide\n", false}});
    addSkill("id-beta", "beta", 1);
    registry_ = std::make_unique<DevRegistry>(fixtures_.path(), nlohmann::json::object(), kToken);
    writeFile(home_.sub(".velmor-registry/config.yaml"),
              "registry:\n  base_url: " + registry_->url() + "\nlocal:\n  credentials:\n    file_only: true\n");
    writeStoredTokens(home_.path(), registry_->url(), rfc3339Now(), kToken, "unused");
  }

  void addSkill(const std::string& id, const std::string& name, int64_t version, std::vector<FixtureFile> files = {}) {
    SkillFixture f;
    f.id = id;
    f.name = name;
    f.version = version;
    f.description = "The " + name + " skill.";
    f.body = "# " + name + "\n\nVersion " + std::to_string(version) + ".\n";
    f.files = std::move(files);
    f.folder = id;
    writeSkillFixture(fixtures_.path(), f);
  }

  RunResult sync(std::vector<std::string> args, const std::string& cwd = "") {
    args.insert(args.begin(), {"skills", "sync"});
    RunOptions opts;
    opts.cwd = cwd.empty() ? project_.path() : cwd;
    return runExe(args, opts);
  }

  // `skills sync . --mode codex` by the Linux build in `project`, with this
  // test's configuration and a login of its own.
  RunResult syncOnLinux(const TempDir& project) {
    TempDir linuxHome;
    writeFile(linuxHome.sub(".velmor-registry/config.yaml"), readFile(home_.sub(".velmor-registry/config.yaml")));
    writeStoredTokens(linuxHome.path(), registry_->url(), rfc3339Now(), kToken, "unused");
    RunOptions opts;
    opts.cwd = project.path();
    return runLinux(linuxHome.path(), {"skills", "sync", ".", "--mode", "codex"}, opts);
  }

  Home home_;
  TempDir fixtures_;
  TempDir project_;
  std::unique_ptr<DevRegistry> registry_;
};

TEST_F(WineSync, EveryModeIntoAProjectGivenAsADrivePath) {
  struct Case {
    std::string mode, root, wrapperText;
  };
  const std::vector<Case> cases = {
      {"copilot", ".github/skills", "into GitHub Copilot"},
      {"codex", ".agents/skills", "into Codex"},
      {"claude", ".claude/skills/velmor-registry/skills", "--mode claude"},
  };
  for (const Case& c : cases) {
    RunResult r = sync({windowsPath(project_.path()), "--mode", c.mode});
    ASSERT_EQ(r.exitCode, 0) << c.mode << ": " << r.err;
    const std::string root = project_.sub(c.root);
    EXPECT_THAT(entries(root), ::testing::IsSupersetOf({"alpha", "beta", "sync-skills"})) << c.mode;
    EXPECT_THAT(readFile(root + "/alpha/SKILL.md"), HasSubstr("name: alpha\n")) << c.mode;
    EXPECT_EQ(readFile(root + "/alpha/docs/guide.md"), "# Guide\n") << c.mode;
    EXPECT_THAT(readFile(root + "/sync-skills/SKILL.md"), HasSubstr(c.wrapperText)) << c.mode;
    // The summary names the folder the Windows way, and its table lists both.
    EXPECT_THAT(r.out, HasSubstr("| alpha | Created |")) << c.mode;
    EXPECT_EQ(r.out.find("/tmp"), std::string::npos) << c.mode << ": " << r.out;
  }
  // Nothing went to the home folder's agent folders.
  EXPECT_FALSE(fs::exists(home_.sub(".codex")));
  EXPECT_FALSE(fs::exists(home_.sub(".copilot")));

  // A second run finds everything in place.
  RunResult again = sync({windowsPath(project_.path()), "--mode", "copilot"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("| alpha | Unchanged |"));
}

TEST_F(WineSync, ProjectAsDotAndRelativeToTheCurrentFolder) {
  RunResult dot = sync({".", "--mode", "copilot"});
  ASSERT_EQ(dot.exitCode, 0) << dot.err;
  const std::string scope = windowsPath(project_.sub(".github\\skills"));
  EXPECT_THAT(dot.out, StartsWith("Sync scope: project (" + scope + ")\nFirst time skill sync into " + scope + ".\n"));

  fs::create_directories(project_.sub("sub/inner"));
  RunResult relative = sync({"sub\\inner", "--mode", "codex"});
  ASSERT_EQ(relative.exitCode, 0) << relative.err;
  EXPECT_THAT(relative.out,
              StartsWith("Sync scope: project (" + windowsPath(project_.sub("sub\\inner\\.agents\\skills")) + ")\n"));
  EXPECT_TRUE(fs::exists(project_.sub("sub/inner/.agents/skills/beta/SKILL.md")));

  // A project given in the \\?\ form names the same folder.
  fs::create_directories(project_.sub("long"));
  RunResult prefixed = sync({"\\\\?\\" + windowsPath(project_.sub("long")), "--mode", "codex"});
  ASSERT_EQ(prefixed.exitCode, 0) << prefixed.err;
  EXPECT_TRUE(fs::exists(project_.sub("long/.agents/skills/beta/SKILL.md")));
}

// A project on a network share, named by its UNC path and by the long form
// of it (\\?\UNC\server\share): the sync writes into the share's folder and
// names it as given.
TEST_F(WineSync, ProjectOnANetworkShare) {
  UncShare share(project_.path());
  fs::create_directories(project_.sub("unc/inner"));
  RunResult unc = sync({share.path("unc"), "--mode", "codex"});
  ASSERT_EQ(unc.exitCode, 0) << unc.err;
  const std::string scope = share.path("unc\\.agents\\skills");
  EXPECT_THAT(unc.out, StartsWith("Sync scope: project (" + scope + ")\nFirst time skill sync into " + scope + ".\n"));
  EXPECT_EQ(readFile(project_.sub("unc/.agents/skills/alpha/docs/guide.md")), "# Guide\n");
  EXPECT_THAT(entries(project_.sub("unc/.agents/skills")), ::testing::IsSupersetOf({"alpha", "beta", "sync-skills"}));

  // The share's own folder, written with a trailing separator.
  RunResult root = sync({share.path() + "\\", "--mode", "copilot"});
  ASSERT_EQ(root.exitCode, 0) << root.err;
  EXPECT_THAT(root.out, StartsWith("Sync scope: project (" + share.path(".github\\skills") + ")\n"));
  EXPECT_TRUE(fs::exists(project_.sub(".github/skills/beta/SKILL.md")));

  // The long form of a UNC path, and ".." inside it resolved lexically.
  const std::string longForm = "\\\\?\\UNC\\" + share.path("unc\\inner\\..").substr(2);
  RunResult prefixed = sync({longForm, "--mode", "codex"});
  ASSERT_EQ(prefixed.exitCode, 0) << prefixed.err;
  EXPECT_THAT(prefixed.out, HasSubstr("| alpha | Unchanged |"));
  EXPECT_EQ(entries(project_.sub("unc/inner")), std::vector<std::string>{});
}

// claude without a project: the plugin folder under %USERPROFILE%.
TEST_F(WineSync, ClaudePersonalScopeWritesThePluginUnderTheProfile) {
  RunResult r = sync({"--mode", "claude"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string root = Home::windowsSub(".claude\\skills\\velmor-registry");
  EXPECT_THAT(r.err, StartsWith("Registry MCP connection delivered in " + root + ". "));
  EXPECT_THAT(r.out, StartsWith("First time skill sync. The " + root + " plugin is created.\n"));
  EXPECT_EQ(entries(home_.sub(".claude/skills/velmor-registry")),
            (std::vector<std::string>{".claude-plugin", "skill-lock.json", "skills"}));
  EXPECT_THAT(readFile(home_.sub(".claude/skills/velmor-registry/.claude-plugin/plugin.json")),
              HasSubstr("\"url\": \"" + registry_->url() + "/gateway/proxy/mcpgw/mcp\"\n"));

  RunResult again = sync({"--mode", "claude"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_THAT(again.out, HasSubstr("| alpha | Unchanged |"));
}

// On Windows a path with a drive letter and a separator is absolute: a skill
// file the Registry names so is never written (on Linux "C:/x" is an ordinary
// relative name). A fixture file cannot be named "//server/share/x" (the
// unit tests of isSafeRelativeFilePath hold that case).
TEST_F(WineSync, DriveFilePathsFromTheRegistryAreRefused) {
  for (const std::string& path : {std::string("C:/evil.txt"), std::string("z:/d/evil.txt")}) {
    addSkill("id-alpha", "alpha", 4, {{path, "evil\n", false}});
    RunResult r = sync({".", "--mode", "codex"});
    EXPECT_NE(r.exitCode, 0) << path << ": " << r.out;
    EXPECT_THAT(r.out + r.err, HasSubstr("evil.txt")) << path;
    EXPECT_THAT(r.err, HasSubstr("has an unsafe relative path")) << path;
    for (const auto& entry : fs::recursive_directory_iterator(project_.path()))
      EXPECT_EQ(entry.path().filename().string().find("evil"), std::string::npos) << entry.path();
  }
  // The same names are fine on Linux.
  TempDir linuxProject;
  RunResult linux = syncOnLinux(linuxProject);
  EXPECT_EQ(linux.exitCode, 0) << linux.err;
}

// Every name below `dir`, relative to it, sorted.
std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    out.push_back(fs::relative(entry.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// A skill name or a supporting file's path element that Windows would not
// keep as an ordinary file name is refused with the usual errors, and nothing
// is written for it: "C:evil" would be a stream of the file "C", "CON" the
// console, "x." a file that Windows programs cannot open.
TEST_F(WineSync, NamesWindowsCannotKeepAreRefusedAndNothingIsWritten) {
  RunResult first = sync({".", "--mode", "codex"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::vector<std::string> before = tree(project_.path());
  struct Case {
    std::string name, path, error;
  };
  const std::string unsafeName = ") has a name that is unsafe to use as a filesystem path or in the sync summary table";
  const std::vector<Case> cases = {
      {"CON", "", "remote skill CON (id id-gamma" + unsafeName},
      {"aux.md", "", "remote skill aux.md (id id-gamma" + unsafeName},
      {"gamma.", "", "remote skill gamma. (id id-gamma" + unsafeName},
      {"gamma:evil", "", "remote skill gamma:evil (id id-gamma" + unsafeName},
      {"gamma", "C:evil", "supporting file \"C:evil\" for remote skill gamma, version 1 has an unsafe relative path"},
      {"gamma", "docs/NUL.txt", "supporting file \"docs/NUL.txt\" for remote skill gamma, version 1 has an unsafe"},
      {"gamma", "dir./evil", "supporting file \"dir./evil\" for remote skill gamma, version 1 has an unsafe"},
      {"gamma", "what?", "supporting file \"what?\" for remote skill gamma, version 1 has an unsafe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.path);
    fs::remove_all(fixtures_.sub("id-gamma"));
    std::vector<FixtureFile> files;
    if (!c.path.empty()) files.push_back({c.path, "evil\n", false});
    addSkill("id-gamma", c.name, 1, files);
    RunResult r = sync({".", "--mode", "codex"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_THAT(r.err, HasSubstr(c.error));
    EXPECT_EQ(tree(project_.path()), before);
  }
  // The same names are fine on Linux.
  TempDir linuxProject;
  RunResult linux = syncOnLinux(linuxProject);
  EXPECT_EQ(linux.exitCode, 0) << linux.err;
  EXPECT_EQ(readFile(linuxProject.sub(".agents/skills/gamma/what?")), "evil\n");
}

// Personal scope of codex and copilot links each skill with a directory
// junction, which Wine cannot make: the run must fail cleanly, and the
// check of the links needs a real Windows machine.
TEST_F(WineSync, PersonalLinksNeedARealWindows) {
  RunResult r = sync({"--mode", "codex"});
  if (r.exitCode == 0) {
    EXPECT_TRUE(fs::is_directory(home_.sub(".codex/skills/alpha")));
    return;
  }
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_THAT(r.err, StartsWith("velmor-registry: error: "));
  EXPECT_EQ(rawControlAt(r.err), std::string::npos);
  GTEST_SKIP() << "windows-real: Wine cannot create directory junctions (" << r.err
               << "); run `velmor-registry.exe skills sync --mode codex` on Windows and check the links of "
                  "%USERPROFILE%\\.codex\\skills";
}

}  // namespace
}  // namespace vr::test::wine

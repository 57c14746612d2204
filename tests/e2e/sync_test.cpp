// `skills sync` end to end: the built program, a temporary HOME, the dev
// registry on 127.0.0.1, and a pseudo-terminal where a prompt needs one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "core/strings.hpp"
#include "platform/file.hpp"
#include "support/dev_registry.hpp"
#include "support/pty.hpp"
#include "support/registry_fixture.hpp"
#include "support/spawn.hpp"
#include "support/testutil.hpp"

namespace vr::test {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kToken = "e2e-static-token";

std::string rfc3339Now() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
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

// Every path below `dir` (relative, sorted), links not followed.
std::set<std::string> tree(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.insert(fs::relative(it->path(), dir).string());
  return out;
}

nlohmann::json readJson(const std::string& path) { return nlohmann::json::parse(readFile(path), nullptr, false); }

// The body rows of the summary table in `out`, each cell trimmed.
std::vector<std::vector<std::string>> tableRows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(out);
  int seen = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("|")) continue;
    if (seen++ < 2) continue;  // heading and alignment rows
    std::vector<std::string> cells;
    size_t start = 1;
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '|' && line[i - 1] != '\\') {
        std::string cell = line.substr(start, i - start);
        size_t b = cell.find_first_not_of(' '), e = cell.find_last_not_of(' ');
        cells.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
        start = i + 1;
      }
    }
    rows.push_back(cells);
  }
  return rows;
}

using Row = std::vector<std::string>;

std::vector<std::string> manifestNames(const std::string& syncRoot) {
  std::vector<std::string> names;
  nlohmann::json manifest = readJson(syncRoot + "/skill-lock.json");
  for (const auto& s : manifest["skills"]) names.push_back(s["name"]);
  std::sort(names.begin(), names.end());
  return names;
}

class Sync : public RegistryFolders {
 protected:
  void startRegistry(const nlohmann::json& knobs = nlohmann::json::object()) {
    registry = std::make_unique<DevRegistry>(fixtures, knobs, kToken);
    writeConfig();
    logIn();
  }

  void writeConfig(const std::string& extraLocal = "", const std::string& baseUrl = "") {
    std::string url = baseUrl.empty() ? registry->url() : baseUrl;
    writeFile(home + "/.velmor-registry/config.yaml",
              "registry:\n  base_url: " + url + "\n  auth_base_url: " + registry->url() +
                  "\nlocal:\n  credentials:\n    file_only: true\n" + extraLocal);
  }

  // Stored tokens the dev registry accepts, fresh enough to need no refresh.
  void logIn() { writeStoredTokens(home, registry->url(), rfc3339Now(), kToken, "unused"); }

  void addSkill(const std::string& id, const std::string& name, int64_t version, std::vector<FixtureFile> files = {},
                nlohmann::json extra = nlohmann::json::object()) {
    SkillFixture f;
    f.id = id;
    f.name = name;
    f.version = version;
    f.description = "The " + name + " skill.";
    f.body = "# " + name + "\n\nVersion " + std::to_string(version) + ".\n";
    f.files = std::move(files);
    f.extraMeta = std::move(extra);
    f.folder = id;
    writeSkillFixture(fixtures, f);
  }
  void removeSkill(const std::string& id) { fs::remove_all(fixtures + "/" + id); }

  RunResult sync(std::vector<std::string> args, RunOptions opts = {}) {
    args.insert(args.begin(), {"skills", "sync"});
    if (opts.cwd.empty()) opts.cwd = project;
    return runVr(home, args, opts);
  }

  std::string codexContent() const { return home + "/.velmor-registry/skills/codex"; }
  std::string codexLinks() const { return home + "/.codex/skills"; }
  std::string claudeRoot() const { return home + "/.claude/skills/velmor-registry"; }
};

TEST_F(Sync, ClaudePersonalFirstRunDeliversPluginAndSecondRunIsQuiet) {
  addSkill("id-alpha", "alpha", 3);
  startRegistry();
  auto r = sync({"--mode", "claude"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "Registry MCP connection delivered in " + claudeRoot() +
                       ". Reload the plugin or start a new Claude Code session, then use /mcp to complete MCP OAuth "
                       "if prompted; CLI login does not authenticate this connection.\n");
  EXPECT_EQ(r.out, "First time skill sync. The " + claudeRoot() +
                       " plugin is created.\n\n"
                       "| Skill | Status  | Previous Version | Current Version | Notes |\n"
                       "|:-----:|:-------:|:----------------:|:---------------:|:-----:|\n"
                       "| alpha | Created |        -         |        3        |       |\n");
  EXPECT_THAT(readFile(claudeRoot() + "/.claude-plugin/plugin.json"),
              HasSubstr("\"url\": \"" + registry->url() + "/gateway/proxy/mcpgw/mcp\"\n"));
  EXPECT_EQ(entries(claudeRoot()), (std::vector<std::string>{".claude-plugin", "skill-lock.json", "skills"}));
  EXPECT_EQ(entries(claudeRoot() + "/skills"), (std::vector<std::string>{"alpha", "sync-skills"}));
  EXPECT_THAT(readFile(claudeRoot() + "/skills/sync-skills/SKILL.md"), HasSubstr("--mode claude"));
  auto manifest = readJson(claudeRoot() + "/skill-lock.json");
  EXPECT_EQ(manifest["managedBy"], "velmor-registry-cli");
  EXPECT_EQ(manifest["syncSkillsVersion"], 9);

  r = sync({"--mode", "claude"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, StartsWith("| Skill |"));
  EXPECT_THAT(r.out, HasSubstr("| alpha | Unchanged |"));

  // Another address for the same registry rewrites plugin.json and announces
  // it again, without the first-time notice.
  std::string other = "http://localhost:" + std::to_string(registry->port()) + "/";
  writeConfig("", other);
  r = sync({"--mode", "claude"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, StartsWith("Registry MCP connection delivered in "));
  EXPECT_THAT(r.out, Not(HasSubstr("First time")));
  EXPECT_THAT(
      readFile(claudeRoot() + "/.claude-plugin/plugin.json"),
      HasSubstr("\"url\": \"http://localhost:" + std::to_string(registry->port()) + "/gateway/proxy/mcpgw/mcp\"\n"));
}

TEST_F(Sync, ProjectModesWriteTheirOwnFoldersAndWrapperTexts) {
  addSkill("id-a", "a", 1);
  startRegistry();
  auto r = sync({".", "--mode", "copilot"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string syncRoot = project + "/.github/skills";
  EXPECT_THAT(r.out,
              StartsWith("Sync scope: project (" + syncRoot + ")\nFirst time skill sync into " + syncRoot + ".\n\n|"));
  EXPECT_EQ(entries(syncRoot), (std::vector<std::string>{"a", "skill-lock.json", "sync-skills"}));
  EXPECT_THAT(readFile(syncRoot + "/sync-skills/SKILL.md"), HasSubstr("into GitHub Copilot"));
  EXPECT_THAT(readFile(syncRoot + "/a/SKILL.md"), HasSubstr("name: a\n"));

  r = sync({".", "--mode", "copilot"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Sync scope: project (" + syncRoot + ")\n|"));

  r = sync({project, "--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(readFile(project + "/.agents/skills/sync-skills/SKILL.md"), HasSubstr("into Codex"));
  EXPECT_FALSE(fs::exists(home + "/.codex"));
  EXPECT_FALSE(fs::exists(home + "/.velmor-registry/skills"));
}

TEST_F(Sync, FilesAndFoldersGetTheirModesWhateverTheUmask) {
  auto files = [](const std::string& version) {
    return std::vector<FixtureFile>{{"scripts/run.sh", "#!/bin/sh\necho " + version + "\n", true},
                                    {"docs/notes.md", "notes " + version + "\n", false},
                                    {"docs/deep/er/tool", "#!/bin/sh\n", true},
                                    {"docs/deep/er/data.txt", "data " + version + "\n", false}};
  };
  addSkill("id-a", "a", 1, files("1"));
  startRegistry();
  auto modeOf = [](const std::string& path) { return fs::symlink_status(path).permissions() & fs::perms::all; };
  const std::string syncRoot = project + "/.agents/skills";
  const std::pair<std::string, mode_t> want[] = {
      {"a", 0755},
      {"a/SKILL.md", 0644},
      {"a/scripts", 0755},
      {"a/scripts/run.sh", 0755},
      {"a/docs", 0755},
      {"a/docs/notes.md", 0644},
      {"a/docs/deep", 0755},
      {"a/docs/deep/er", 0755},
      {"a/docs/deep/er/tool", 0755},
      {"a/docs/deep/er/data.txt", 0644},
      {"sync-skills", 0755},
      {"sync-skills/SKILL.md", 0644},
  };
  for (mode_t mask : {mode_t(077), mode_t(0), mode_t(022)}) {
    fs::remove_all(project + "/.agents");
    addSkill("id-a", "a", 1, files("1"));
    // A first sync creates the skill, a second one (a new version) stages and
    // commits it again over the old copy.
    for (const char* step : {"created", "rewritten"}) {
      if (std::string(step) == "rewritten") addSkill("id-a", "a", 2, files("2"));
      mode_t old = ::umask(mask);  // the child inherits it
      auto r = sync({".", "--mode", "codex"});
      ::umask(old);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      for (const auto& [rel, mode] : want) {
        EXPECT_EQ(modeOf(syncRoot + "/" + rel), fs::perms(mode))
            << rel << ", " << step << ", umask " << std::oct << mask;
      }
    }
    EXPECT_EQ(readFile(syncRoot + "/a/docs/deep/er/data.txt"), "data 2\n");
  }
}

TEST_F(Sync, PersonalScopeLinksRenamesAndRemovals) {
  addSkill("id-a", "alpha", 1);
  addSkill("id-b", "beta", 1, {{"scripts/run.sh", "#!/bin/sh\necho hi\n", true}});
  startRegistry();
  auto r = sync({"--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(tableRows(r.out),
            (std::vector<Row>{{"alpha", "Created", "-", "1", "", "Linked"},
                              {"beta", "Created", "-", "1", "", "Linked"},
                              {"sync-skills", "-", "-", "-", "built-in sync-skills wrapper", "Linked"}}));
  EXPECT_EQ(entries(codexLinks()), (std::vector<std::string>{"alpha", "beta", "sync-skills"}));
  EXPECT_EQ(fs::read_symlink(codexLinks() + "/beta"), codexContent() + "/beta");
  EXPECT_EQ(fs::status(codexContent() + "/beta/scripts/run.sh").permissions() & fs::perms::all, fs::perms(0755));

  // beta is renamed to gamma, alpha disappears.
  removeSkill("id-a");
  addSkill("id-b", "gamma", 1, {{"scripts/run.sh", "#!/bin/sh\necho hi\n", true}});
  r = sync({"--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(tableRows(r.out),
            (std::vector<Row>{{"gamma", "Updated", "1", "1", "renamed from beta", "Linked"},
                              {"alpha", "Removed", "1", "-", "", "Removed"},
                              {"beta", "-", "-", "-", "dangling link cleanup", "Removed"},
                              {"sync-skills", "-", "-", "-", "built-in sync-skills wrapper", "Unchanged"}}));
  EXPECT_EQ(entries(codexLinks()), (std::vector<std::string>{"gamma", "sync-skills"}));
  EXPECT_EQ(entries(codexContent()), (std::vector<std::string>{"gamma", "skill-lock.json", "sync-skills"}));
}

TEST_F(Sync, UserEntriesInTheLinkFolderAreKeptUnlessOverrideAllowsIt) {
  addSkill("id-a", "alpha", 1);
  startRegistry();
  writeFile(codexLinks() + "/alpha/mine.md", "my own skill");
  fs::create_directories(root.sub("elsewhere"));
  fs::create_directory_symlink(root.sub("elsewhere"), codexLinks() + "/theirs");
  auto r = sync({"--mode", "codex"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "Skipped link " + codexLinks() + "/alpha: an existing entry was left untouched\n");
  EXPECT_EQ(tableRows(r.out)[0], (Row{"alpha", "Created", "-", "1", "", "Skipped"}));
  EXPECT_EQ(readFile(codexLinks() + "/alpha/mine.md"), "my own skill");

  writeConfig("  skills:\n    link:\n      override: true\n");
  r = sync({"--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(fs::read_symlink(codexLinks() + "/alpha"), codexContent() + "/alpha");
  EXPECT_TRUE(fs::is_symlink(codexLinks() + "/theirs"));  // never pruned: not ours
}

TEST_F(Sync, NotLoggedInFailsBeforeTouchingAnything) {
  addSkill("id-a", "alpha", 1);
  startRegistry();
  fs::remove(home + "/.velmor-registry/credentials.json");
  auto before = tree(home);
  auto r = sync({"--mode", "copilot"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "velmor-registry: error: failed to get Registry access token: not logged in to the Registry: run "
            "`velmor-registry auth login` to authenticate\n");
  EXPECT_EQ(tree(home), before);
  EXPECT_EQ(registry->stats()["requests"].value("list", 0), 0);
}

TEST_F(Sync, UnsafeAndReservedNamesStopTheRunBeforeAnyFetch) {
  startRegistry();
  struct Case {
    std::string name;
    std::string message;
  };
  std::vector<Case> cases{
      {"a/b",
       "remote skill a/b (id id-x) has a name that is unsafe to use as a filesystem path or in the sync "
       "summary table"},
      {"x|y",
       "remote skill x|y (id id-x) has a name that is unsafe to use as a filesystem path or in the sync "
       "summary table"},
      {"Sync-Skills",
       "remote skill Sync-Skills (id id-x) is named \"sync-skills\", which is reserved for this CLI's own wrapper "
       "skill"},
      {"SKILL-LOCK.JSON",
       "remote skill SKILL-LOCK.JSON (id id-x) is named \"skill-lock.json\", which is reserved for this CLI's own "
       "sync manifest"},
      // Longer than a file system takes for one name.
      {std::string(256, 'n'),
       "remote skill " + std::string(256, 'n') +
           " (id id-x) has a name that is unsafe to use as a filesystem path or in the sync summary table"},
  };
  // The skip list does not exempt a skill from the name check.
  writeConfig("  skills:\n    skip_ids: [id-x]\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    addSkill("id-x", c.name, 1);
    registry->resetStats();
    auto r = sync({".", "--mode", "codex"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "velmor-registry: error: " + c.message + "\n");
    EXPECT_EQ(registry->stats()["requests"].value("content", 0), 0);
  }
}

TEST_F(Sync, UnmatchedSkipIdWarnsAndSkippedSkillIsRemoved) {
  addSkill("id-a", "alpha", 1);
  addSkill("id-b", "beta", 2);
  startRegistry();
  ASSERT_EQ(sync({"--mode", "codex"}).exitCode, 0);
  writeConfig("  skills:\n    skip_ids: [nope, id-b, typo]\n");
  auto r = sync({"--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err,
            "warning: local.skills.skip_ids lists 2 id(s) that don't match any skill currently available to you "
            "(check for a typo, revoked access, or a skill Name pasted where an Id belongs): nope, typo\n");
  EXPECT_EQ(tableRows(r.out),
            (std::vector<Row>{{"alpha", "Unchanged", "1", "1", "", "Unchanged"},
                              {"beta", "Removed", "2", "-", "", "Removed"},
                              {"beta", "Skipped", "-", "2", "skipped: configured in local.skills.skip_ids", "-"},
                              {"sync-skills", "-", "-", "-", "built-in sync-skills wrapper", "Unchanged"}}));
  EXPECT_EQ(manifestNames(codexContent()), std::vector<std::string>{"alpha"});
  EXPECT_FALSE(fs::exists(codexContent() + "/beta"));
}

TEST_F(Sync, OneFailingNewSkillLeavesTheOthersCreatedAndRecorded) {
  addSkill("id-a", "alpha", 1);
  addSkill("id-b", "beta", 1);
  addSkill("id-c", "gamma", 1);
  startRegistry({{"content_status", {{"id-b", 500}}}});
  auto r = sync({".", "--mode", "codex"});
  EXPECT_EQ(r.exitCode, 1);
  std::string syncRoot = project + "/.agents/skills";
  EXPECT_EQ(manifestNames(syncRoot), (std::vector<std::string>{"alpha", "gamma"}));
  EXPECT_EQ(entries(syncRoot), (std::vector<std::string>{"alpha", "gamma", "skill-lock.json", "sync-skills"}));
  const std::string message =
      "failed to retrieve contents for remote skill beta, version 1: Registry request returned non-200 status code: "
      "code '500'";
  auto rows = tableRows(r.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2][1], "Failed");
  EXPECT_THAT(rows[2][4], StartsWith(message));
  EXPECT_THAT(r.err, StartsWith("velmor-registry: error: " + message));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

  // The next run, without the fault, creates the missing skill.
  registry->setKnobs({{"content_status", nullptr}});
  r = sync({".", "--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(tableRows(r.out)[0], (Row{"beta", "Created", "-", "1", ""}));
}

TEST_F(Sync, PersonalScopeLinksTheWrapperFirstAndNoFailedSkill) {
  addSkill("id-a", "alpha", 1);
  addSkill("id-b", "beta", 1);
  startRegistry({{"content_status", {{"id-b", 500}}}});
  auto r = sync({"--mode", "copilot"});
  EXPECT_EQ(r.exitCode, 1);
  std::string links = home + "/.copilot/skills";
  EXPECT_EQ(entries(links), (std::vector<std::string>{"alpha", "sync-skills"}));
  auto rows = tableRows(r.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (Row{"alpha", "Created", "-", "1", "", "Linked"}));
  EXPECT_EQ(rows[1][1], "Failed");
  EXPECT_EQ(rows[1][5], "-");
  EXPECT_EQ(rows[2], (Row{"sync-skills", "-", "-", "-", "built-in sync-skills wrapper", "Linked"}));
}

TEST_F(Sync, RegistryFaultsEndWithTheirMessagesAndKeepPreviousSkills) {
  addSkill("id-a", "alpha", 1);
  addSkill("id-b", "beta", 1);
  startRegistry();
  std::string syncRoot = project + "/.agents/skills";

  struct Fault {
    const char* name;
    nlohmann::json knobs;
    std::string errStart;
  };
  std::vector<Fault> faults{
      {"ListStatus500",
       {{"status", {{"list", 500}}}, {"status_body", {{"list", "boom"}}}},
       "velmor-registry: error: Registry request returned non-200 status code: code '500', body 'boom'\n"},
      {"ListMalformed",
       {{"malformed", {"list"}}},
       "velmor-registry: error: failed to unmarshal list_skills response: "},
      {"OneContent500",
       {{"content_status", {{"id-a", 500}}}},
       "velmor-registry: error: failed to retrieve contents for remote skill alpha, version 2: Registry request "
       "returned non-200 status code: code '500'"},
      {"OneContentMalformed",
       {{"malformed_ids", {"id-a"}}},
       "velmor-registry: error: failed to retrieve contents for remote skill alpha, version 2: failed to unmarshal "
       "get_skill_content response: "},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    registry->setKnobs({{"status", nullptr},
                        {"status_body", nullptr},
                        {"malformed", nullptr},
                        {"content_status", nullptr},
                        {"malformed_ids", nullptr}});
    addSkill("id-a", "alpha", 1);
    addSkill("id-b", "beta", 1);
    ASSERT_EQ(sync({".", "--mode", "codex"}).exitCode, 0);
    std::string alphaBefore = readFile(syncRoot + "/alpha/SKILL.md");
    addSkill("id-a", "alpha", 2);
    addSkill("id-b", "beta", 2);
    registry->setKnobs(f.knobs);
    auto r = sync({".", "--mode", "codex"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, StartsWith(f.errStart));
    // The previous copy of alpha is still in place and complete.
    EXPECT_EQ(readFile(syncRoot + "/alpha/SKILL.md"), alphaBefore);
    EXPECT_THAT(entries(syncRoot), ::testing::IsSupersetOf({"alpha", "skill-lock.json", "sync-skills"}));
    for (const auto& e : entries(syncRoot)) {
      EXPECT_THAT(e, Not(StartsWith(".trash-")));
      EXPECT_THAT(e, Not(StartsWith(".velmor-registry-sync-")));
    }
  }
}

TEST_F(Sync, AnswersNestedPastTheReadersLimitFailLikeOtherMalformedAnswers) {
  addSkill("id-a", "alpha", 1);
  addSkill("id-b", "beta", 1);
  startRegistry();
  std::string syncRoot = project + "/.agents/skills";

  // A list answer with an ignored member 300000 levels deep ends the run with
  // the list's decode error, not with a crash.
  registry->setKnobs({{"raw_body",
                       {{"list", R"({"skills":[{"id":"id-a","name":"alpha","version":1,"x":)" +
                                     std::string(300000, '[') + std::string(300000, ']') + "}]}"}}}});
  auto r = sync({".", "--mode", "codex"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_THAT(r.err, StartsWith("velmor-registry: error: failed to unmarshal list_skills response: parse error at "));
  EXPECT_THAT(r.err, HasSubstr(": nesting deeper than 512 levels\n"));
  EXPECT_FALSE(fs::exists(syncRoot + "/alpha"));

  // Front matter 100000 levels deep in one content answer fails that skill only.
  std::string frontmatter;
  for (int i = 0; i < 100000; ++i) frontmatter += R"({"k":)";
  frontmatter += "1" + std::string(100000, '}');
  registry->setKnobs({{"raw_body", nullptr},
                      {"content_body",
                       {{"id-b", R"({"id":"id-b","description":"d","body":"b","frontmatter":)" + frontmatter + "}"}}}});
  r = sync({".", "--mode", "codex"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_THAT(r.err, StartsWith("velmor-registry: error: failed to retrieve contents for remote skill beta, version 1: "
                                "failed to unmarshal get_skill_content response: parse error at "));
  EXPECT_THAT(r.err, HasSubstr(": nesting deeper than 512 levels"));
  EXPECT_EQ(manifestNames(syncRoot), (std::vector<std::string>{"alpha"}));
  EXPECT_FALSE(fs::exists(syncRoot + "/beta"));
}

TEST_F(Sync, FrontMatterAliasesThatExpandPastTheLimitFailThatSkillOnly) {
  // 10 KB of text referenced 2000 times: 20 MB once expanded, from a body of 18 KB.
  std::string refs;
  for (int i = 0; i < 2000; ++i) refs += i ? ", *t" : "*t";
  addSkill("id-a", "alpha", 1);
  SkillFixture bomb;
  bomb.id = bomb.folder = "id-b";
  bomb.name = "beta";
  bomb.description = "The beta skill.";
  bomb.body = "---\ntext: &t " + std::string(10240, 'x') + "\nrefs: [" + refs + "]\n---\nBody\n";
  writeSkillFixture(fixtures, bomb);
  startRegistry();
  auto r = sync({".", "--mode", "codex"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_THAT(r.err, StartsWith("velmor-registry: error: failed to render SKILL.md for remote skill beta, version 1: "
                                "body frontmatter block is not valid YAML: alias expansion exceeds the limit of "));
  std::string syncRoot = project + "/.agents/skills";
  EXPECT_EQ(manifestNames(syncRoot), (std::vector<std::string>{"alpha"}));
  EXPECT_FALSE(fs::exists(syncRoot + "/beta"));
  EXPECT_THAT(tableRows(r.out)[1], ::testing::ElementsAre("beta", "Failed", "-", "-", ::testing::_));
}

TEST_F(Sync, FirstRunThatFailsEarlyStillLeavesTheNewRootMarkedAsOurs) {
  addSkill("id-a", "alpha", 1);
  startRegistry({{"status", {{"list", 503}}}});
  std::string syncRoot = project + "/.agents/skills";
  auto r = sync({".", "--mode", "codex"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("code '503'"));
  // The next run, without a terminal, is not refused as if the folder were foreign.
  registry->setKnobs({{"status", nullptr}});
  r = sync({".", "--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(tableRows(r.out), (std::vector<Row>{{"alpha", "Created", "-", "1", ""}}));
  // The marker written by the failed run makes this a later sync, not a first one.
  EXPECT_THAT(r.out, Not(HasSubstr("First time")));
}

TEST_F(Sync, ContentStalledPastFiveSecondsFailsThatSkillOnly) {
  addSkill("id-a", "alpha", 1);
  startRegistry();
  std::string syncRoot = project + "/.agents/skills";
  ASSERT_EQ(sync({".", "--mode", "codex"}).exitCode, 0);
  std::string before = readFile(syncRoot + "/alpha/SKILL.md");
  addSkill("id-a", "alpha", 2);
  registry->setKnobs({{"slow_body_ms", {{"content", 6000}}}});
  auto r = sync({".", "--mode", "codex"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, StartsWith("velmor-registry: error: failed to retrieve contents for remote skill alpha, "
                                "version 2: failed to "));
  EXPECT_EQ(tableRows(r.out)[0][1], "Failed");
  EXPECT_EQ(readFile(syncRoot + "/alpha/SKILL.md"), before);
}

TEST_F(Sync, SecondRunOfOneRootFailsAtOnceWhileTheFirstHoldsTheLock) {
  addSkill("id-a", "alpha", 1);
  startRegistry({{"latency_ms", {{"list", 3000}}}});
  Spawned first(home, {"skills", "sync", project, "--mode", "codex"});
  // Wait until the first run is inside its listing, holding the lock.
  for (int i = 0; i < 200 && registry->stats()["requests"].value("list", 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto started = std::chrono::steady_clock::now();
  auto r = sync({project, "--mode", "codex"});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "velmor-registry: error: a skills sync run is already in progress for " + project +
                       "/.agents/skills; wait for it to finish and try again\n");
  EXPECT_LT(took, std::chrono::milliseconds(2500));  // did not wait for the lock
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(registry->stats()["requests"].value("list", 0), 1);
}

// Kills a sync at several moments and checks that the next run converges:
// exactly the manifest's skills, no leftovers, nothing outside the sync root
// and the link folder touched.
TEST_F(Sync, KilledAtAnyMomentTheNextRunConverges) {
  for (int i = 0; i < 12; ++i) {
    std::string n = "skill-" + std::to_string(i);
    addSkill("id-" + n, n, 1, {{"data/file.txt", std::string(2000, 'x')}});
  }
  startRegistry({{"latency_ms", {{"content", 250}}}});
  fs::create_directories(home + "/untouched");
  writeFile(home + "/untouched/file", "keep");
  auto outsideBefore = tree(home + "/untouched");

  int version = 1;
  int interrupted = 0;
  for (int delay : {30, 120, 200, 300, 450, 600, 800}) {
    SCOPED_TRACE("delay " + std::to_string(delay));
    // Every other round changes every version, so the kill also lands in
    // staging and committing of existing skills.
    if (delay % 60 == 0) {
      ++version;
      registry->setKnobs({{"version_offset", version}});
    }
    Spawned run(home, {"skills", "sync", "--mode", "codex"});
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (run.kill()) ++interrupted;

    auto r = sync({"--mode", "codex"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> want = manifestNames(codexContent());
    EXPECT_EQ(want.size(), 12u);
    want.push_back("skill-lock.json");
    want.push_back("sync-skills");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(entries(codexContent()), want);
    for (const auto& name : manifestNames(codexContent())) {
      EXPECT_THAT(readFile(codexContent() + "/" + name + "/SKILL.md"), HasSubstr("name: " + name + "\n"));
      EXPECT_EQ(readFile(codexContent() + "/" + name + "/data/file.txt"), std::string(2000, 'x'));
      EXPECT_EQ(fs::read_symlink(codexLinks() + "/" + name), codexContent() + "/" + name);
    }
    EXPECT_EQ(entries(home), (std::vector<std::string>{".codex", ".velmor-registry", "untouched"}));
    EXPECT_EQ(entries(home + "/.codex"), std::vector<std::string>{"skills"});
    // The record of what the syncs wrote lies in "state"; nothing went to a
    // trash: every folder there was the sync's own.
    EXPECT_EQ(entries(home + "/.velmor-registry"),
              (std::vector<std::string>{"config.yaml", "credentials.json", "locks", "skills", "state"}));
    EXPECT_EQ(tree(home + "/untouched"), outsideBefore);
  }
  // Most kills must land while the run is still working, or the test proves nothing.
  EXPECT_GE(interrupted, 4);
}

// A root the program creates never exists without its marker, not even for
// an instant: the program is frozen the moment the root appears, the marker
// must be there, and after a kill at that moment the next run (no terminal)
// takes the root as its own. Leftovers of the creation are cleaned up.
TEST_F(Sync, ANewRootAppearsWithItsMarkerWhateverTheMomentOfAKill) {
  addSkill("id-a", "a", 1);
  startRegistry();
  int caught = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(home + "/.velmor-registry/skills");
    fs::remove_all(home + "/.codex");
    Spawned run(home, {"skills", "sync", "--mode", "codex"});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool appeared = false;
    while (std::chrono::steady_clock::now() < deadline && run.running()) {
      if (fs::exists(codexContent())) {
        run.freeze();
        appeared = true;
        break;
      }
    }
    if (appeared) {
      ++caught;
      EXPECT_TRUE(fs::exists(codexContent() + "/skill-lock.json")) << "the root stood without its marker";
    }
    run.kill();
    auto r = sync({"--mode", "codex"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(entries(codexContent()), (std::vector<std::string>{"a", "skill-lock.json", "sync-skills"}));
    EXPECT_EQ(entries(home + "/.velmor-registry/skills"), std::vector<std::string>{"codex"});
  }
  EXPECT_GE(caught, 4);  // the root was seen appearing, or the test proves nothing

  // What a run killed before the rename leaves behind goes with the next new
  // root; a link that happens to carry the prefix is neither followed nor removed.
  fs::remove_all(codexContent());
  std::string skillsDir = home + "/.velmor-registry/skills";
  fs::create_directories(skillsDir + "/.codex.velmor-registry-new-123");
  writeFile(skillsDir + "/.codex.velmor-registry-new-123/skill-lock.json", "{}");
  fs::create_directories(home + "/untouched");
  writeFile(home + "/untouched/file", "keep");
  fs::create_directory_symlink(home + "/untouched", skillsDir + "/.codex.velmor-registry-new-link");
  auto r = sync({"--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(entries(skillsDir), (std::vector<std::string>{".codex.velmor-registry-new-link", "codex"}));
  EXPECT_EQ(readFile(home + "/untouched/file"), "keep");
}

TEST_F(Sync, ForeignProjectRootNeedsConsentOnATerminal) {
  addSkill("id-a", "alpha", 1);
  startRegistry();
  std::string syncRoot = project + "/.agents/skills";
  writeFile(syncRoot + "/hand-made/SKILL.md", "mine");
  const std::string note =
      " Note: this folder may also be managed directly by other tools (e.g. `gh skill install`) or contain skills "
      "you wrote by hand \u2014 anything not tracked by this CLI's own sync will be deleted on future syncs.";

  // Not a terminal: refused, nothing changed.
  auto r = sync({".", "--mode", "codex"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "velmor-registry: error: " + syncRoot +
                       " exists but was not created by velmor-registry-cli (no valid skill-lock.json marker found)." +
                       note +
                       " Refusing to modify it non-interactively. Re-run the same skills sync command (with the same "
                       "project path and --mode) from an interactive terminal to confirm, or remove the folder "
                       "manually\n");
  EXPECT_EQ(readFile(syncRoot + "/hand-made/SKILL.md"), "mine");

  // A terminal answering no.
  {
    PtyProcess p(vrArgv({"skills", "sync", ".", "--mode", "codex"}), {{"HOME", home}}, project);
    ASSERT_TRUE(p.expect("Proceed and manage it? [y/N] ")) << p.output();
    p.send("n\n");
    EXPECT_EQ(p.wait(), 1);
    EXPECT_THAT(p.output(), HasSubstr(syncRoot + " exists but was not created by velmor-registry-cli." + note));
    EXPECT_THAT(p.output(), HasSubstr("error: aborted: " + syncRoot + " was not confirmed as safe to manage"));
    EXPECT_EQ(readFile(syncRoot + "/hand-made/SKILL.md"), "mine");
  }
  // A terminal answering yes: the folder is taken over and the hand-made skill removed.
  {
    PtyProcess p(vrArgv({"skills", "sync", ".", "--mode", "codex"}), {{"HOME", home}}, project);
    ASSERT_TRUE(p.expect("Proceed and manage it? [y/N] ")) << p.output();
    p.send("Yes\n");
    EXPECT_EQ(p.wait(), 0) << p.output();
    EXPECT_THAT(p.output(), HasSubstr("Created"));
  }
  EXPECT_EQ(entries(syncRoot), (std::vector<std::string>{"alpha", "skill-lock.json", "sync-skills"}));
  // Marked now: no more questions, even without a terminal.
  EXPECT_EQ(sync({".", "--mode", "codex"}).exitCode, 0);
}

TEST_F(Sync, InteractiveLinkPromptsReadAnswersFromTheTerminal) {
  addSkill("id-a", "alpha", 1);
  addSkill("id-b", "beta", 1);
  startRegistry();
  writeFile(codexLinks() + "/alpha/own.md", "own");
  writeFile(codexLinks() + "/beta/own.md", "own");
  PtyProcess p(vrArgv({"skills", "sync", "--mode", "codex", "-i"}), {{"HOME", home}}, project);
  ASSERT_TRUE(p.expect("Replace existing entry at " + codexLinks() + "/alpha? [y/N]")) << p.output();
  p.send("y\n");
  ASSERT_TRUE(p.expect("Replace existing entry at " + codexLinks() + "/beta? [y/N]")) << p.output();
  p.send("no\n");
  EXPECT_EQ(p.wait(), 0) << p.output();
  EXPECT_THAT(p.output(), HasSubstr("Skipped link " + codexLinks() + "/beta: an existing entry was left untouched"));
  EXPECT_EQ(fs::read_symlink(codexLinks() + "/alpha"), codexContent() + "/alpha");
  EXPECT_EQ(readFile(codexLinks() + "/beta/own.md"), "own");
}

TEST_F(Sync, SetUpErrorsPrintTheHelpFirst) {
  startRegistry();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  std::vector<Case> cases{
      {{}, "no sync mode resolved: pass --mode, or set local.skills.mode via `velmor-registry configure`"},
      {{"--mode", "Codex"}, "invalid --mode \"Codex\": must be one of claude, codex, copilot"},
      {{"--mode", "codex", "-i"},
       "-i/--interactive was passed but stdin is not a terminal; drop the flag or run from an interactive terminal"},
      {{home, "--mode", "copilot"},
       "copilot mode does not support syncing into the user's home directory as a project; omit the path for "
       "personal scope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    RunOptions opts;
    opts.stdinData = "y\n";
    auto r = sync(c.args, opts);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, StartsWith("Usage: velmor-registry skills sync"));
    EXPECT_THAT(r.out, ::testing::EndsWith("\n\n"));
    EXPECT_EQ(r.err, "velmor-registry: error: " + c.message + "\n");
  }
  // -i with a project path and redirected input is accepted.
  EXPECT_EQ(sync({".", "--mode", "codex", "-i"}).exitCode, 0);
  EXPECT_FALSE(fs::exists(home + "/.velmor-registry/skills"));
}

TEST_F(Sync, LinkFolderThatPointsAtTheContentFolderIsRefusedFirst) {
  startRegistry();
  fs::create_directories(codexContent());
  fs::create_directories(home + "/.codex");
  fs::create_directory_symlink(codexContent(), codexLinks());
  auto r = sync({"--mode", "codex"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "velmor-registry: error: personal skills directory " + codexLinks() +
                       " resolves to the content directory " + codexContent() +
                       "; use separate directories for content and links\n");
  EXPECT_EQ(registry->stats()["requests"].value("list", 0), 0);
}

TEST_F(Sync, OutdatedWrapperIsRewrittenWithANotice) {
  addSkill("id-a", "alpha", 1);
  startRegistry();
  std::string syncRoot = project + "/.agents/skills";
  ASSERT_EQ(sync({".", "--mode", "codex"}).exitCode, 0);
  // Pretend an older program wrote the folder: recorded wrapper version 8.
  auto manifest = readJson(syncRoot + "/skill-lock.json");
  manifest["syncSkillsVersion"] = 8;
  fs::permissions(syncRoot + "/skill-lock.json", fs::perms::owner_read | fs::perms::owner_write);
  writeFile(syncRoot + "/skill-lock.json", manifest.dump());
  writeFile(syncRoot + "/sync-skills/SKILL.md", "old text");
  auto r = sync({".", "--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The old text is not what the record says a sync here wrote: it is kept
  // in the trash, and said so after the notice.
  const std::string trash = home + "/.velmor-registry/trash";
  ASSERT_EQ(entries(trash).size(), 1u);
  const std::string runTrash = trash + "/" + entries(trash)[0];
  EXPECT_EQ(r.err, syncRoot +
                       "/sync-skills/SKILL.md is out of date (recorded version 8, current version 9); rewriting "
                       "it\nMoved 1 entry that the last sync on this machine did not write from " +
                       syncRoot + " to " + runTrash + "\n");
  EXPECT_EQ(readFile(runTrash + "/sync-skills/SKILL.md"), "old text");
  EXPECT_THAT(readFile(syncRoot + "/sync-skills/SKILL.md"), HasSubstr("--mode codex"));
  EXPECT_EQ(readJson(syncRoot + "/skill-lock.json")["syncSkillsVersion"], 9);
}

// Every entry below `dir`, links not followed: its kind, permission bits and
// content (a file) or target (a link), so a comparison is byte for byte.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    struct stat st {};
    ::lstat(p.c_str(), &st);
    std::string what = std::to_string(st.st_mode);
    if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(p).string();
    if (S_ISREG(st.st_mode)) what += " " + readFile(p);
    out[fs::relative(p, dir).string()] = what;
  }
  return out;
}

const std::string kMarker = R"({"managedBy":"velmor-registry-cli","skills":[],"syncSkillsVersion":9})";
const std::string kLinkRefusal =
    ": it is a symbolic link (the sync never writes through a link it did not make; remove the link and run the "
    "sync again)\n";

// A folder outside the project that a hostile repository points its links
// at. It carries what a sync would take for its own: a marker manifest, a
// SKILL.md, a plugin.json and a skill folder.
std::string makeCanary(const std::string& dir) {
  fs::remove_all(dir);
  writeFile(dir + "/skill-lock.json", kMarker);
  writeFile(dir + "/SKILL.md", "canary skill");
  writeFile(dir + "/plugin.json", "canary plugin");
  writeFile(dir + "/keep/SKILL.md", "keep");
  return dir;
}

struct HostileCase {
  std::string name;
  std::vector<std::string> args;  // after "skills sync"
  std::string realDirs;           // folders made real first (relative to the base), "" for none
  std::string link;               // the planted link (relative to the base)
  std::string target;             // its target, relative to the link's folder
  bool inHome = false;            // base is HOME instead of the project
  bool replaced = false;          // our own entry: the link is replaced and the run succeeds
};

// A repository (or, where the sync root is ours, the home folder) that
// plants a link where a folder or file of the sync belongs: the run never
// reaches the canary outside through it.
TEST_F(Sync, HostileLinksNeverLeadTheSyncOutsideItsFolders) {
  addSkill("id-a", "alpha", 1);
  startRegistry();
  const std::string canary = root.sub("canary");
  const std::string claudeIn = ".claude/skills/velmor-registry";
  const std::vector<HostileCase> cases = {
      {"claude skills folder", {".", "--mode", "claude"}, claudeIn, claudeIn + "/skills", "../../../../canary"},
      {"claude .claude", {".", "--mode", "claude"}, "", ".claude", "../canary"},
      {"claude .claude/skills", {".", "--mode", "claude"}, ".claude", ".claude/skills", "../../canary"},
      {"claude sync root", {".", "--mode", "claude"}, ".claude/skills", claudeIn, "../../../canary"},
      {"claude .claude-plugin",
       {".", "--mode", "claude"},
       claudeIn,
       claudeIn + "/.claude-plugin",
       "../../../../canary"},
      {"claude manifest",
       {".", "--mode", "claude"},
       claudeIn,
       claudeIn + "/skill-lock.json",
       "../../../../canary/skill-lock.json"},
      {"claude wrapper",
       {".", "--mode", "claude"},
       claudeIn + "/skills",
       claudeIn + "/skills/sync-skills",
       "../../../../../canary",
       false,
       true},
      {"codex .agents", {".", "--mode", "codex"}, "", ".agents", "../canary"},
      {"codex skills folder", {".", "--mode", "codex"}, ".agents", ".agents/skills", "../../canary"},
      {"codex wrapper",
       {".", "--mode", "codex"},
       ".agents/skills",
       ".agents/skills/sync-skills",
       "../../../canary",
       false,
       true},
      {"copilot .github", {".", "--mode", "copilot"}, "", ".github", "../canary"},
      {"copilot skills folder", {".", "--mode", "copilot"}, ".github", ".github/skills", "../../canary"},
      {"claude personal skills folder",
       {"--mode", "claude"},
       claudeIn,
       claudeIn + "/skills",
       "../../../../canary",
       true},
      {"codex personal wrapper",
       {"--mode", "codex"},
       ".velmor-registry/skills/codex",
       ".velmor-registry/skills/codex/sync-skills",
       "../../../../canary",
       true,
       true},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(project);
    fs::remove_all(home + "/.claude");
    fs::remove_all(home + "/.velmor-registry/skills");
    fs::remove_all(home + "/.codex");
    fs::create_directories(project);
    makeCanary(canary);
    const std::string base = c.inHome ? home : project;
    if (!c.realDirs.empty()) fs::create_directories(base + "/" + c.realDirs);
    // A sync root that is there is marked as ours: no consent stands in the way.
    const std::string& mode = c.args.back();
    const std::string syncRoot = base + "/" +
                                 (mode == "claude"  ? claudeIn
                                  : mode == "codex" ? (c.inHome ? ".velmor-registry/skills/codex" : ".agents/skills")
                                                    : ".github/skills");
    if (fs::is_directory(fs::symlink_status(syncRoot)) && !c.link.ends_with("skill-lock.json"))
      writeFile(syncRoot + "/skill-lock.json", kMarker);
    fs::create_symlink(c.target, base + "/" + c.link);
    ASSERT_TRUE(fs::exists(base + "/" + c.link));  // the link leads to the canary
    const auto before = snapshot(canary);

    auto r = sync(c.args);
    EXPECT_EQ(snapshot(canary), before);
    if (c.replaced) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_FALSE(fs::is_symlink(base + "/" + c.link));
      EXPECT_THAT(readFile(base + "/" + c.link + "/SKILL.md"), HasSubstr("name: sync-skills"));
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, "velmor-registry: error: refusing to use " + base + "/" + c.link + kLinkRefusal);
      EXPECT_TRUE(fs::is_symlink(base + "/" + c.link));
    }
  }
}

// The folders above the project path and the user's own home folders are the
// user's choice: a project reached through a link, and a ~/.claude that is a
// link into a dotfiles folder, keep working.
TEST_F(Sync, LinksAboveTheProjectAndInTheHomeFolderKeepWorking) {
  addSkill("id-a", "alpha", 1);
  startRegistry();
  const std::string alias = root.sub("alias");
  fs::create_directory_symlink(project, alias);
  auto r = sync({alias, "--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(entries(project + "/.agents/skills"),
            (std::vector<std::string>{"alpha", "skill-lock.json", "sync-skills"}));

  const std::string dotfiles = root.sub("dotfiles/claude");
  fs::create_directories(dotfiles);
  fs::create_directory_symlink(dotfiles, home + "/.claude");
  r = sync({"--mode", "claude"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(entries(dotfiles + "/skills/velmor-registry/skills"), (std::vector<std::string>{"alpha", "sync-skills"}));
  r = sync({home, "--mode", "claude"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("| alpha | Unchanged |"));
}

// A personal sync root that is a link: the question and the refusal name the
// folder it leads to, which is the folder the answer hands over.
TEST_F(Sync, ConsentForALinkedPersonalRootNamesItsTarget) {
  addSkill("id-a", "alpha", 1);
  startRegistry();
  const std::string target = root.sub("dotfiles/codex-skills");
  writeFile(target + "/hand-made/SKILL.md", "mine");
  fs::create_directories(home + "/.velmor-registry/skills");
  fs::create_directory_symlink(target, codexContent());
  const std::string shown = codexContent() + " (a symbolic link to \"" + fs::canonical(target).string() + "\")";
  const auto before = snapshot(target);

  auto r = sync({"--mode", "codex"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "velmor-registry: error: " + shown +
                       " exists but was not created by velmor-registry-cli (no valid skill-lock.json marker found). "
                       "Refusing to modify it non-interactively. Re-run the same skills sync command (with the same "
                       "project path and --mode) from an interactive terminal to confirm, or remove the folder "
                       "manually\n");
  PtyProcess p(vrArgv({"skills", "sync", "--mode", "codex"}), {{"HOME", home}}, project);
  ASSERT_TRUE(p.expect(shown + " exists but was not created by velmor-registry-cli. Proceed and manage it? [y/N] "))
      << p.output();
  p.send("n\n");
  EXPECT_EQ(p.wait(), 1);
  EXPECT_THAT(p.output(), HasSubstr("error: aborted: " + shown + " was not confirmed as safe to manage"));
  EXPECT_EQ(snapshot(target), before);
}

// One folder spelled two ways is one lock: a run through a link to the
// project fails at once while a run on the project itself holds it.
TEST_F(Sync, ARunThroughALinkToTheProjectFailsWhileTheProjectIsLocked) {
  addSkill("id-a", "alpha", 1);
  startRegistry({{"latency_ms", {{"list", 3000}}}});
  const std::string alias = root.sub("alias");
  fs::create_directory_symlink(project, alias);
  Spawned first(home, {"skills", "sync", project, "--mode", "codex"});
  for (int i = 0; i < 200 && registry->stats()["requests"].value("list", 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto r = sync({alias, "--mode", "codex"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "velmor-registry: error: a skills sync run is already in progress for " + alias +
                       "/.agents/skills; wait for it to finish and try again\n");
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(registry->stats()["requests"].value("list", 0), 1);
  EXPECT_EQ(entries(project + "/.agents/skills"),
            (std::vector<std::string>{"alpha", "skill-lock.json", "sync-skills"}));
}

namespace dryrun {

// The table rows a JSON document describes, cell for cell as the text shows them.
std::vector<Row> rowsOfJson(const nlohmann::json& doc, bool personal) {
  auto cell = [](const nlohmann::json& v) {
    if (v.is_null()) return std::string("-");
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    return v.get<std::string>();
  };
  std::vector<Row> rows;
  for (const auto& s : doc["skills"]) {
    std::string note;
    for (char c : s["note"].get<std::string>()) note += c == '|' ? std::string("\\|") : std::string(1, c);
    Row r{s["name"], cell(s["status"]), cell(s["previousVersion"]), cell(s["currentVersion"]), note};
    if (personal) r.push_back(cell(s["link"]));
    rows.push_back(r);
  }
  return rows;
}

struct ModeCase {
  std::string name;
  std::vector<std::string> args;  // after "skills sync"
  bool personal;                  // codex or copilot without a path: the Link column
};

const std::vector<ModeCase> kModes = {
    {"claude personal", {"--mode", "claude"}, false},   {"claude project", {".", "--mode", "claude"}, false},
    {"codex project", {".", "--mode", "codex"}, false}, {"copilot project", {".", "--mode", "copilot"}, false},
    {"codex personal", {"--mode", "codex"}, true},      {"copilot personal", {"--mode", "copilot"}, true},
};

}  // namespace dryrun

// A dry run (text and JSON) leaves HOME and the project byte for byte as they
// were, first into nothing and then into a synced folder the Registry has
// moved on from; the real run that follows does what the dry run announced.
TEST_F(Sync, DryRunWritesNothingAndAnnouncesWhatTheRunThenDoes) {
  for (const dryrun::ModeCase& c : dryrun::kModes) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root.path());
    SetUp();
    addSkill("id-a", "alpha", 1);
    addSkill("id-b", "beta", 1);
    addSkill("id-c", "gamma", 1);
    addSkill("id-x", "chat", 1, {}, {{"fileCount", 2}, {"createdByRegistry", false}});
    registry.reset();
    startRegistry();
    writeConfig("  skills:\n    skip_ids: [nope]\n");
    std::vector<std::string> dry = c.args, dryJson = c.args, realJson = c.args;
    dry.push_back("--dry-run");
    dryJson.insert(dryJson.end(), {"--dry-run", "--json"});
    realJson.push_back("--json");

    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const auto before = snapshot(root.path());
      registry->resetStats();
      auto text = sync(dry);
      ASSERT_EQ(text.exitCode, 0) << text.err;
      auto doc = sync(dryJson);
      ASSERT_EQ(doc.exitCode, 0) << doc.err;
      EXPECT_EQ(snapshot(root.path()), before);
      EXPECT_EQ(registry->stats()["requests"].value("content", 0), 0);
      EXPECT_EQ(registry->stats()["requests"].value("list", 0), 2);

      auto preview = nlohmann::json::parse(doc.out);
      EXPECT_EQ(preview["dryRun"], true);
      EXPECT_EQ(preview["mode"], c.args.back());
      EXPECT_EQ(preview["scope"], c.args.front() == "." ? "project" : "personal");
      EXPECT_EQ(preview["errors"], nlohmann::json::array());
      EXPECT_EQ(preview["warnings"],
                nlohmann::json::array({{{"text",
                                         "local.skills.skip_ids lists 1 id(s) that don't match any skill currently "
                                         "available to you (check for a typo, revoked access, or a skill Name pasted "
                                         "where an Id belongs): nope"}}}));
      EXPECT_EQ(tableRows(text.out), dryrun::rowsOfJson(preview, c.personal));

      auto real = sync(realJson);
      ASSERT_EQ(real.exitCode, 0) << real.err;
      auto done = nlohmann::json::parse(real.out);
      EXPECT_EQ(done["dryRun"], false);
      for (const char* key : {"mode", "scope", "syncRoot", "firstTime", "skills", "removed", "warnings", "errors"})
        EXPECT_EQ(preview[key], done[key]) << key;
      for (const auto& path : done["removed"]) EXPECT_FALSE(fs::exists(fs::symlink_status(path.get<std::string>())));
      // The text of the dry run lists every deletion and every new link on standard error.
      for (const auto& path : done["removed"])
        EXPECT_THAT(text.err, HasSubstr("would move to the trash \"" + path.get<std::string>() + "\""));
      for (const auto& s : done["skills"]) {
        if (s["link"] != "Linked") continue;
        std::string name = s["name"];
        EXPECT_THAT(text.err, HasSubstr("would link \"" + home + "/." + c.args.back() + "/skills/" + name + "\""));
      }

      // Round two: the Registry has moved on, and the folders hold what a
      // sync did not write.
      removeSkill("id-a");
      addSkill("id-b", "beta", 2);
      addSkill("id-c", "delta", 1);
      addSkill("id-d", "epsilon", 4);
      const std::string destDir = done["syncRoot"].get<std::string>() + (c.args.back() == "claude" ? "/skills" : "");
      writeFile(destDir + "/hand-made/SKILL.md", "mine");
      if (c.personal) {
        std::string links = home + "/." + c.args.back() + "/skills";
        fs::create_directory_symlink(destDir + "/gone", links + "/gone");
        writeFile(links + "/epsilon/own.md", "own");
      }
    }
  }
}

// Stored tokens older than 59 minutes: the dry run refreshes them for itself
// and stores nothing; the sync that follows refreshes and stores as ever.
TEST_F(Sync, DryRunRefreshesAStaleTokenInMemoryOnly) {
  addSkill("id-a", "alpha", 1);
  startRegistry();
  // Real tokens from the device grant, so that the refresh token is one the
  // Registry issued.
  httplib::Client http("127.0.0.1", registry->port());
  auto code = http.Post("/auth/oauth2/device/code", "client_id=velmor-registry-cli&scope=skills-read",
                        "application/x-www-form-urlencoded");
  ASSERT_TRUE(code && code->status == 200);
  std::string deviceCode = nlohmann::json::parse(code->body)["device_code"];
  nlohmann::json granted;
  for (int i = 0; i < 10 && granted.is_null(); ++i) {
    auto res = http.Post("/auth/oauth2/token",
                         "client_id=velmor-registry-cli&grant_type=urn:ietf:params:oauth:grant-type:device_code&"
                         "device_code=" +
                             deviceCode,
                         "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    if (res->status == 200) granted = nlohmann::json::parse(res->body);
  }
  ASSERT_FALSE(granted.is_null());
  nlohmann::json tokens = {{"last_update", "2020-01-01T00:00:00Z"},
                           {"access_token", granted["access_token"]},
                           {"refresh_token", granted["refresh_token"]},
                           {"scope", "skills-read"}};
  const std::string path = home + "/.velmor-registry/credentials.json";
  writeFile(path, nlohmann::json{{"velmor-registry:" + registry->url(), tokens.dump()}}.dump());
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  const auto before = snapshot(root.path());
  registry->resetStats();

  auto r = sync({".", "--mode", "codex", "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(tableRows(r.out), (std::vector<Row>{{"alpha", "Created", "-", "1", ""}}));
  EXPECT_EQ(registry->stats()["requests"].value("token", 0), 1);
  EXPECT_EQ(snapshot(root.path()), before);

  r = sync({".", "--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(registry->stats()["requests"].value("token", 0), 2);
  auto stored = nlohmann::json::parse(
      nlohmann::json::parse(readFile(path))["velmor-registry:" + registry->url()].get<std::string>());
  EXPECT_NE(stored["last_update"], "2020-01-01T00:00:00Z");
}

// A folder the sync did not create is reported, not asked about: the dry run
// names what the clean-up would delete and leaves it all in place.
TEST_F(Sync, DryRunReportsAForeignRootWithoutAsking) {
  addSkill("id-a", "alpha", 1);
  startRegistry();
  const std::string dest = project + "/.github/skills";
  writeFile(dest + "/hand-made/SKILL.md", "mine");
  const auto before = snapshot(root.path());
  auto r = sync({".", "--mode", "copilot", "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "warning: " + dest +
                       " exists but was not created by velmor-registry-cli: a sync asks on a terminal before managing "
                       "it (and refuses without one), then deletes every entry in it that the sync does not track\n"
                       "would move to the trash \"" +
                       dest + "/hand-made\" (not recorded by the last sync)\n");
  EXPECT_EQ(tableRows(r.out), (std::vector<Row>{{"alpha", "Created", "-", "1", ""}}));
  EXPECT_EQ(snapshot(root.path()), before);
}

// The run's own errors, with the same exit status; a lock held by a real run
// does not stop a dry run, which takes none.
TEST_F(Sync, DryRunEndsWithTheRunsOwnErrorsAndTakesNoLock) {
  addSkill("id-a", "alpha", 1);
  startRegistry();
  fs::create_directories(project + "/.agents");
  fs::create_directory_symlink(root.sub("elsewhere"), project + "/.agents/skills");
  auto r = sync({".", "--mode", "codex", "--dry-run"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "velmor-registry: error: refusing to use " + project + "/.agents/skills" + kLinkRefusal);
  fs::remove(project + "/.agents/skills");

  fs::remove(home + "/.velmor-registry/credentials.json");
  r = sync({".", "--mode", "codex", "--dry-run"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "velmor-registry: error: failed to get Registry access token: not logged in to the Registry: run "
            "`velmor-registry auth login` to authenticate\n");
  logIn();

  registry->setKnobs({{"latency_ms", {{"list", 3000}}}});
  Spawned first(home, {"skills", "sync", project, "--mode", "codex"});
  for (int i = 0; i < 200 && registry->stats()["requests"].value("list", 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  r = sync({".", "--mode", "codex", "--dry-run"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(first.wait(), 0);
}

// --json: stdout holds one document, also when skills fail (the error line
// and exit status stay) or the run stops early; nothing when set-up fails.
TEST_F(Sync, JsonDocumentCarriesFailuresAndErrorsAsFarAsTheRunGot) {
  addSkill("id-a", "alpha", 1);
  addSkill("id-b", "beta|x", 1);
  startRegistry({{"content_status", {{"id-a", 500}}}});
  // A name with "|" stops the run after the listing: no skill rows, the error.
  auto r = sync({".", "--mode", "codex", "--json"});
  EXPECT_EQ(r.exitCode, 1);
  const std::string unsafe =
      "remote skill beta|x (id id-b) has a name that is unsafe to use as a filesystem path or in the sync summary "
      "table";
  EXPECT_EQ(r.err, "velmor-registry: error: " + unsafe + "\n");
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["skills"], nlohmann::json::array());
  EXPECT_EQ(doc["errors"], nlohmann::json::array({unsafe}));
  EXPECT_EQ(doc["syncRoot"], project + "/.agents/skills");

  const std::string message =
      "failed to retrieve contents for remote skill alpha, version 1: Registry request returned non-200 status code: "
      "code '500'";

  removeSkill("id-b");
  addSkill("id-b", "beta", 1);
  r = sync({".", "--mode", "codex", "--json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, StartsWith("velmor-registry: error: " + message));
  doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["skills"].size(), 2u);
  EXPECT_EQ(doc["skills"][0], (nlohmann::json{{"id", "id-b"},
                                              {"name", "beta"},
                                              {"status", "Created"},
                                              {"previousVersion", nullptr},
                                              {"currentVersion", 1},
                                              {"note", ""},
                                              {"link", nullptr}}));
  EXPECT_EQ(doc["skills"][1]["status"], "Failed");
  EXPECT_THAT(doc["skills"][1]["note"].get<std::string>(), StartsWith(message));
  ASSERT_EQ(doc["errors"].size(), 1u);
  EXPECT_THAT(doc["errors"][0].get<std::string>(), StartsWith(message));

  // Stopped early: the document holds what is known and the error.
  registry->setKnobs({{"status", {{"list", 503}}}});
  r = sync({".", "--mode", "codex", "--json"});
  EXPECT_EQ(r.exitCode, 1);
  doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["skills"], nlohmann::json::array());
  EXPECT_EQ(doc["firstTime"], nullptr);
  ASSERT_EQ(doc["errors"].size(), 1u);
  EXPECT_THAT(doc["errors"][0].get<std::string>(), HasSubstr("code '503'"));
  EXPECT_THAT(r.err, HasSubstr("code '503'"));

  // Set-up errors: no help and no document on stdout, the same error line and status.
  r = sync({"--json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "velmor-registry: error: no sync mode resolved: pass --mode, or set local.skills.mode via "
            "`velmor-registry configure`\n");
}

TEST_F(Sync, ShowAndAuthStatusPrintJsonDocuments) {
  startRegistry();
  writeConfig("  skills:\n    mode: copilot\n    skip_ids: [b, a]\n");
  auto r = runVr(home, {"skills", "show", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out),
            (nlohmann::json{{"mode", "copilot"}, {"linkOverride", false}, {"skipIds", {"b", "a"}}}));

  r = runVr(home, {"auth", "status", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc, (nlohmann::json{{"baseUrl", registry->url()},
                                 {"loggedIn", true},
                                 {"credentialsLocation", home + "/.velmor-registry/credentials.json"},
                                 {"scopes", {"skills-read"}},
                                 {"errors", nlohmann::json::array()}}));
  EXPECT_THAT(r.out, Not(HasSubstr(kToken)));

  fs::remove(home + "/.velmor-registry/credentials.json");
  r = runVr(home, {"auth", "status", "--json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(nlohmann::json::parse(r.out)["loggedIn"], false);
}

// --- warnings about what an agent will not see as the Registry wrote it ---

// The stderr lines beginning "warning: ", in order.
std::vector<std::string> warningLines(const std::string& err) {
  std::vector<std::string> out;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("warning: ")) out.push_back(line);
  return out;
}

// Writes a skill fixture with a description and body of its own.
void describedSkill(const std::string& fixtures, const std::string& id, const std::string& name,
                    const std::string& description, const std::string& body = "# body\n", int64_t version = 1) {
  SkillFixture f;
  f.id = id;
  f.name = name;
  f.version = version;
  f.description = description;
  f.body = body;
  f.folder = id;
  writeSkillFixture(fixtures, f);
}

const std::string kNameRule =
    " does not follow the Agent Skills naming rule (1 to 64 characters: lower-case letters a to z, digits and single "
    "hyphens, no hyphen first or last); ";
const std::string kRefusedDescription = "(\"Skill description must be at most 1024 characters\")";

TEST_F(Sync, WarningsNameEachWrittenSkillTheAgentAndTheRule) {
  auto skill = [&](const std::string& id, const std::string& name, const std::string& description,
                   const std::string& body = "# body\n",
                   int64_t version = 1) { describedSkill(fixtures, id, name, description, body, version); };
  const std::string x1023(1023, 'x'), x1024(1024, 'x'), x1025(1025, 'x'), y1100(1100, 'y');
  skill("id-fine", "fine", "A fine skill.");
  skill("id-space", "Has Space", "Spaces in the name.");
  skill("id-upper", "Deploy", "Upper case.");
  skill("id-lower", "deploy", "Lower case.");
  skill("id-long", "long", x1025);
  skill("id-edge", "edge", x1024);                         // exactly the limit: fine
  skill("id-emoji", "emoji", x1023 + "\xF0\x9F\x98\x80");  // 1024 characters, 1025 UTF-16 units
  skill("id-fm", "fm-only", "", "---\ndescription: " + y1100 + "\n---\n# body\n");
  startRegistry();

  // Personal scope of codex: Codex alone reads the skills.
  auto r = sync({"--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string loads = "Codex loads it today, but the Agent Skills rule forbids it";
  const std::string tooLong = " characters; " + loads + ". Shorten it to at most 1024 characters in the Registry";
  EXPECT_EQ(
      warningLines(r.err),
      (std::vector<std::string>{
          // "deploy" is taken: the advice names a free name.
          "warning: skill \"Deploy\"" + kNameRule + loads + ". Rename it in the Registry, for example to \"deploy-2\"",
          "warning: skill \"Has Space\"" + kNameRule + loads +
              ". Rename it in the Registry, for example to \"has-space\"",
          "warning: skills \"Deploy\" and \"deploy\" have names that differ only in letter case: on a "
          "case-insensitive file system (macOS, Windows) one folder hides the other, and which one Codex "
          "loads is not defined. Rename \"Deploy\" in the Registry, for example to \"deploy-2\"",
          "warning: skill \"emoji\" has a description of 1025" + tooLong,
          "warning: skill \"fm-only\" has a description of 1100" + tooLong,
          "warning: skill \"long\" has a description of 1025" + tooLong,
      }));
  // The Registry is the authority: every skill is synced all the same.
  for (const auto& row : tableRows(r.out)) {
    if (row[0] != "sync-skills") {
      EXPECT_EQ(row[1], "Created") << row[0];
    }
  }
  EXPECT_EQ(manifestNames(codexContent()),
            (std::vector<std::string>{"Deploy", "Has Space", "deploy", "edge", "emoji", "fine", "fm-only", "long"}));

  // Nothing written, nothing to warn about.
  r = sync({"--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // Only what is written again is warned about; a case clash is, when one of
  // its skills is.
  skill("id-lower", "deploy", "Lower case.", "# body\n", 2);
  skill("id-long", "long", x1025, "# body\n", 2);
  r = sync({"--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto lines = warningLines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_THAT(lines[0], StartsWith("warning: skills \"Deploy\" and \"deploy\" have names that differ only"));
  EXPECT_EQ(lines[1], "warning: skill \"long\" has a description of 1025" + tooLong);
}

// Every row of the measurements, in a project of claude (read by Claude Code
// and GitHub Copilot CLI), a project of codex (Codex and Copilot) and the
// personal scope of copilot (Copilot alone): the warning says what each agent
// does, and "loads it today, but the Agent Skills rule forbids it" only for
// the agents that do load it.
TEST_F(Sync, WarningsSayWhatEachAgentDoesWithEachMeasuredRow) {
  const std::string a65(65, 'a');
  struct Measured {
    std::string name, suggestion;
    std::string claudeProject, codexProject, copilotPersonal;  // what the agents do, as the warning says it
  };
  const std::string both = " load it today, but the Agent Skills rule forbids it";
  const std::string loads = " loads it today, but the Agent Skills rule forbids it";
  const std::string alsoCopilot = "; GitHub Copilot CLI, which also reads this folder, ";
  const std::string leadWords = "(\"must start with an ASCII letter or number\")";
  const std::string longWords = "(\"at most 64 characters\")";
  std::vector<Measured> rows;
  const std::pair<std::string, std::string> loaded[] = {
      {"Bad_Name", "bad-name"}, {"UpperCase", "uppercase"}, {"trail-", "trail"}, {"double--hyphen", "double-hyphen"}};
  for (const auto& [name, suggestion] : loaded)
    rows.push_back({name, suggestion, "Claude Code and GitHub Copilot CLI" + both,
                    "Codex and GitHub Copilot CLI" + both, "GitHub Copilot CLI" + loads});
  for (const std::string slug : {"has-space", "two-words"}) {
    std::string name = slug;
    name[slug.find('-')] = ' ';
    rows.push_back({name, slug,
                    "Claude Code renames it to \"" + slug + "\"" + alsoCopilot + "renames it to \"" + slug + "\"",
                    "Codex" + loads + alsoCopilot + "renames it to \"" + slug + "\"",
                    "GitHub Copilot CLI renames it to \"" + slug + "\""});
  }
  rows.push_back({"-lead", "lead", "Claude Code" + loads + alsoCopilot + "refuses to load it " + leadWords,
                  "Codex" + loads + alsoCopilot + "refuses to load it " + leadWords,
                  "GitHub Copilot CLI refuses to load it " + leadWords});
  rows.push_back({"caf\xC3\xA9", "caf", "Claude Code renames it to \"caf-\"" + alsoCopilot + "refuses to load it",
                  "Codex" + loads + alsoCopilot + "refuses to load it", "GitHub Copilot CLI refuses to load it"});
  rows.push_back(
      {a65, std::string(64, 'a'), "Claude Code" + loads + alsoCopilot + "refuses to load it " + longWords,
       "Codex refuses to load it (\"exceeds maximum length of 64\")" + alsoCopilot + "refuses to load it " + longWords,
       "GitHub Copilot CLI refuses to load it " + longWords});
  int n = 0;
  for (const Measured& row : rows) describedSkill(fixtures, "id-" + std::to_string(n++), row.name, "Short.");
  describedSkill(fixtures, "id-described", "described", std::string(1025, 'x'));
  startRegistry();

  struct SyncCase {
    std::vector<std::string> args;
    std::string Measured::*says;
    std::string description;  // what the agents do with a description of 1025 characters
  };
  const std::vector<SyncCase> syncs = {
      {{".", "--mode", "claude"},
       &Measured::claudeProject,
       "Claude Code" + loads + "; Claude Code keeps the whole description in every conversation's context" +
           alsoCopilot + "refuses to load it " + kRefusedDescription},
      {{".", "--mode", "codex"},
       &Measured::codexProject,
       "Codex" + loads + alsoCopilot + "refuses to load it " + kRefusedDescription},
      {{"--mode", "copilot"},
       &Measured::copilotPersonal,
       "GitHub Copilot CLI refuses to load it " + kRefusedDescription},
  };
  for (const SyncCase& c : syncs) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    std::vector<std::string> want;
    std::vector<Measured> sorted = rows;
    std::sort(sorted.begin(), sorted.end(), [](const Measured& a, const Measured& b) { return a.name < b.name; });
    for (const Measured& row : sorted)
      want.push_back("warning: skill " + core::quote(row.name) + kNameRule + row.*c.says +
                     ". Rename it in the Registry, for example to \"" + row.suggestion + "\"");
    want.push_back("warning: skill \"described\" has a description of 1025 characters; " + c.description +
                   ". Shorten it to at most 1024 characters in the Registry");
    auto r = sync(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(warningLines(r.err), want);
  }
}

// Names an agent shows as one: every agent that folds them is named with what
// it does, and the advice never names a taken name. Codex alone folds
// nothing, and says nothing about the pair.
TEST_F(Sync, NamesAnAgentFoldsTogetherAreWarnedAboutAsAPair) {
  describedSkill(fixtures, "id-space", "has space", "Spaces.");
  describedSkill(fixtures, "id-hyphen", "has-space", "Hyphen.");
  describedSkill(fixtures, "id-accent", "caf\xC3\xA9", "Accent.");
  describedSkill(fixtures, "id-dash", "caf-", "Dash.");
  startRegistry();
  const std::string alsoCopilot = ", which also reads this folder, ";
  const std::string pair = "warning: skills \"has space\" and \"has-space\" are shown under one name: ";
  const std::string pairFix = ". Rename \"has space\" in the Registry, for example to \"has-space-2\"";

  auto r = sync({".", "--mode", "claude"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto lines = warningLines(r.err);
  ASSERT_EQ(lines.size(), 5u) << r.err;
  EXPECT_THAT(lines[0], StartsWith("warning: skill \"caf-\""));
  EXPECT_THAT(lines[0], EndsWith("Rename it in the Registry, for example to \"caf\""));
  EXPECT_THAT(lines[1], StartsWith("warning: skill \"caf\xC3\xA9\""));
  EXPECT_THAT(lines[1], EndsWith("Rename it in the Registry, for example to \"caf-2\""));
  EXPECT_EQ(lines[2], "warning: skill \"has space\"" + kNameRule +
                          "Claude Code renames it to \"has-space\"; GitHub Copilot CLI" + alsoCopilot +
                          "renames it to \"has-space\". Rename it in the Registry, for example to \"has-space-2\"");
  EXPECT_EQ(
      lines[3],
      "warning: skills \"caf-\" and \"caf\xC3\xA9\" are shown under one name: Claude Code keeps \"caf-\" and drops "
      "\"caf\xC3\xA9\". Rename \"caf-\" and \"caf\xC3\xA9\" in the Registry, for example to \"caf\" and \"caf-2\"");
  EXPECT_EQ(lines[4], pair + "Claude Code keeps \"has-space\" and drops \"has space\"; GitHub Copilot CLI" +
                          alsoCopilot + "shows both as \"has-space\" and keeps only one of them" + pairFix);

  r = sync({".", "--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  lines = warningLines(r.err);
  ASSERT_EQ(lines.size(), 4u) << r.err;
  EXPECT_EQ(lines[3], pair + "GitHub Copilot CLI" + alsoCopilot +
                          "shows both as \"has-space\" and keeps only one of them" + pairFix);

  r = sync({"--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  lines = warningLines(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  for (const std::string& line : lines) EXPECT_THAT(line, StartsWith("warning: skill \"")) << line;
}

// The facts of each warning beside its text in the JSON document.
TEST_F(Sync, JsonWarningsCarryTheSkillTheRuleAndWhatEachAgentDoes) {
  describedSkill(fixtures, "id-space", "has space", "Spaces.");
  describedSkill(fixtures, "id-hyphen", "has-space", std::string(1025, 'x'));
  describedSkill(fixtures, "id-fine", "fine", "Fine.");
  startRegistry();
  auto r = sync({".", "--mode", "codex", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  const auto lines = warningLines(r.err);
  ASSERT_EQ(doc["warnings"].size(), 3u) << r.out;
  ASSERT_EQ(lines.size(), 3u) << r.err;
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ("warning: " + doc["warnings"][i]["text"].get<std::string>(), lines[i]);
  const auto codex = [](const char* does) {
    return nlohmann::json{{"agent", "Codex"}, {"version", "0.177.3"}, {"does", does}};
  };
  const auto copilot = [](nlohmann::json facts) {
    facts["agent"] = "GitHub Copilot CLI";
    facts["version"] = "1.0.102";
    return facts;
  };
  auto withoutText = [](nlohmann::json w) {
    w.erase("text");
    return w;
  };
  EXPECT_EQ(
      withoutText(doc["warnings"][0]),
      (nlohmann::json{
          {"rule", "name"},
          {"skills", {"has space"}},
          {"agents", {{"codex", codex("loads")}, {"copilot", copilot({{"does", "renames"}, {"as", "has-space"}})}}}}));
  EXPECT_EQ(
      withoutText(doc["warnings"][1]),
      (nlohmann::json{
          {"rule", "name-clash"},
          {"skills", {"has space", "has-space"}},
          {"agents", {{"codex", codex("loads")}, {"copilot", copilot({{"does", "drops"}, {"as", "has-space"}})}}}}));
  EXPECT_EQ(
      withoutText(doc["warnings"][2]),
      (nlohmann::json{{"rule", "description"},
                      {"skills", {"has-space"}},
                      {"agents",
                       {{"codex", codex("loads")},
                        {"copilot", copilot({{"does", "refuses"},
                                             {"message", "Skill description must be at most 1024 characters"}})}}}}));
}

// A name with control characters is unsafe: the run refuses it before any
// warning could name it, and nothing reaches the terminal raw.
TEST_F(Sync, ControlCharactersInASkillNameAreRefusedBeforeAnyWarning) {
  addSkill("id-c", "bad\x1b[2Jname", 1);
  startRegistry();
  auto r = sync({"--mode", "codex"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("remote skill bad\\x1b[2Jname (id id-c) has a name that is unsafe"));
  EXPECT_THAT(r.err, Not(HasSubstr("warning:")));
  EXPECT_THAT(r.err, Not(HasSubstr("\x1b")));
}

TEST_F(Sync, PersonalClaudePluginShadowingTheProjectOneIsWarnedAbout) {
  addSkill("id-a", "alpha", 1);
  startRegistry();
  const std::string projectRoot = project + "/.claude/skills/velmor-registry";
  const std::string personalSkills = home + "/.claude/skills";
  auto warning = [&](const std::string& found) {
    return "warning: the personal Claude Code plugin " + found +
           " is named \"velmor-registry\" like the project plugin " + projectRoot +
           ": Claude Code loads it and reports the project plugin as shadowed, so the skills synced into this project "
           "are not used. To use the project's plugin, remove " +
           found + " or move it out of " + personalSkills + " (renaming the folder does not help)";
  };

  auto r = sync({".", "--mode", "claude"});  // no personal plugin yet
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("warning:")));
  r = sync({"--mode", "claude"});  // the personal plugin itself
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("warning:")));
  r = sync({".", "--mode", "claude"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(warningLines(r.err), std::vector<std::string>{warning(claudeRoot())});
  EXPECT_THAT(r.out, HasSubstr("| alpha | Unchanged |"));
  // The home folder given as the project is the personal plugin: nothing shadows it.
  r = sync({home, "--mode", "claude"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("warning:")));
  // Other modes have no plugin.
  r = sync({".", "--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("warning:")));

  // Claude Code goes by the name in plugin.json: the personal sync moved to
  // another folder still shadows the project's, and the warning names it.
  fs::rename(claudeRoot(), personalSkills + "/vr-old");
  r = sync({".", "--mode", "claude"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(warningLines(r.err), std::vector<std::string>{warning(personalSkills + "/vr-old")});
  auto doc = sync({".", "--mode", "claude", "--json"});
  ASSERT_EQ(doc.exitCode, 0) << doc.err;
  EXPECT_EQ(nlohmann::json::parse(doc.out)["warnings"],
            nlohmann::json::array(
                {{{"text", warning(personalSkills + "/vr-old").substr(9)},
                  {"rule", "shadowed-plugin"},
                  {"skills", nlohmann::json::array()},
                  {"folder", personalSkills + "/vr-old"},
                  {"agents", {{"claude", {{"agent", "Claude Code"}, {"version", "2.1.348"}, {"does", "shadows"}}}}}}}));
}

// Claude Code loads the project plugin when ~/.claude/skills/velmor-registry
// is empty or holds a plugin of another name: no warning then.
TEST_F(Sync, NoShadowWarningForAPersonalFolderWithoutOurPlugin) {
  addSkill("id-a", "alpha", 1);
  startRegistry();
  fs::create_directories(claudeRoot());
  auto r = sync({".", "--mode", "claude"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(warningLines(r.err), std::vector<std::string>{});
  EXPECT_THAT(r.err, StartsWith("Registry MCP connection delivered in "));  // the first sync's only line

  writeFile(claudeRoot() + "/.claude-plugin/plugin.json", R"({"name": "my-tools", "description": "Mine."})");
  writeFile(claudeRoot() + "/skills/mine/SKILL.md", "---\nname: mine\ndescription: Mine.\n---\n");
  r = sync({".", "--mode", "claude"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(claudeRoot() + "/.claude-plugin/plugin.json"), R"({"name": "my-tools", "description": "Mine."})");
}

// --- clean-up that loses nothing ---

// Kind, permission bits and content (a link's target text) of every entry
// below `dir`, links not followed.
std::map<std::string, std::string> snapshotTree(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(dir).string();
    const std::string path = it->path().string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    if (S_ISLNK(st.st_mode))
      out[rel] = std::string("link ") + fs::read_symlink(path).string();
    else if (S_ISDIR(st.st_mode))
      out[rel] = std::string("dir ") + mode;
    else
      out[rel] = std::string("file ") + mode + " " + readFile(path);
  }
  return out;
}

// The trash run folders below HOME.
std::vector<std::string> trashFolders(const std::string& home) { return entries(home + "/.velmor-registry/trash"); }

class SyncTrash : public Sync {
 protected:
  // A hand-written skill with an executable script, a private file, a sub
  // folder and a link to a file outside, and a file of its own.
  void plantHandWritten(const std::string& skills) {
    writeFile(skills + "/hand-made/SKILL.md", "---\nname: hand-made\ndescription: mine\n---\nmine\n");
    writeFile(skills + "/hand-made/scripts/run.sh", "#!/bin/sh\necho hi\n");
    fs::permissions(skills + "/hand-made/scripts/run.sh", fs::perms(0755));
    writeFile(skills + "/hand-made/secret.txt", std::string("bytes\0and\xff more", 15));
    fs::permissions(skills + "/hand-made/secret.txt", fs::perms(0600));
    fs::permissions(skills + "/hand-made/scripts", fs::perms(0750));
    writeFile(root.sub("outside/target.txt"), "outside");
    fs::create_symlink(root.sub("outside/target.txt"), skills + "/hand-made/outside-link");
    writeFile(skills + "/notes.txt", "loose file");
    fs::create_directory_symlink(root.sub("outside"), skills + "/planted-link");
    // Our own leftovers: removed, never kept.
    fs::create_directories(skills + "/.velmor-registry-sync-123/partial");
    fs::create_directories(skills + "/.trash-old-1700000000000000000/x");
  }

  // Checks the trash after a run that cleaned `skills`, given the tree of
  // the hand-made skill before the run.
  void expectKept(const RunResult& r, const std::string& skills, const std::string& mode,
                  const std::map<std::string, std::string>& handMade) {
    auto folders = trashFolders(home);
    ASSERT_EQ(folders.size(), 1u) << r.err;
    const std::string& folder = folders[0];
    EXPECT_THAT(folder, ::testing::MatchesRegex("[0-9]{8}T[0-9]{6}Z-" + mode + "-project"));
    const std::string trash = home + "/.velmor-registry/trash/" + folder;
    EXPECT_EQ(r.err, "Moved 3 entries not tracked by the sync from " + skills + " to " + trash + "\n");
    EXPECT_EQ(entries(trash), (std::vector<std::string>{"hand-made", "notes.txt", "planted-link"}));
    EXPECT_EQ(snapshotTree(trash + "/hand-made"), handMade);
    EXPECT_EQ(readFile(trash + "/notes.txt"), "loose file");
    EXPECT_TRUE(fs::is_symlink(trash + "/planted-link"));
    EXPECT_EQ(fs::read_symlink(trash + "/planted-link"), root.sub("outside"));
    EXPECT_EQ(readFile(root.sub("outside/target.txt")), "outside");  // links were never followed
    EXPECT_EQ(entries(root.sub("outside")), std::vector<std::string>{"target.txt"});
    // The skills folder ends exactly as a clean-up always left it.
    EXPECT_EQ(entries(skills), (std::vector<std::string>{"alpha", "skill-lock.json", "sync-skills"}));
  }
};

TEST_F(SyncTrash, HandWrittenEntriesRemovedByASyncAreKeptWholeInTheTrash) {
  addSkill("id-a", "alpha", 1);
  startRegistry();
  ASSERT_EQ(sync({".", "--mode", "codex"}).exitCode, 0);
  const std::string skills = project + "/.agents/skills";
  plantHandWritten(skills);
  auto handMade = snapshotTree(skills + "/hand-made");

  auto r = sync({".", "--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  expectKept(r, skills, "codex", handMade);
  EXPECT_THAT(r.out, HasSubstr("| alpha | Unchanged |"));

  // Nothing to keep: no line, no new folder.
  r = sync({".", "--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(trashFolders(home).size(), 1u);

  // A second run in the same second gets a folder of its own.
  writeFile(skills + "/again/SKILL.md", "again");
  r = sync({".", "--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  writeFile(skills + "/more/SKILL.md", "more");
  r = sync({".", "--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> kept;
  for (const std::string& folder : trashFolders(home))
    for (const std::string& e : entries(home + "/.velmor-registry/trash/" + folder)) kept.push_back(e);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"again", "hand-made", "more", "notes.txt", "planted-link"}));
}

TEST_F(SyncTrash, OnAnotherFileSystemTheTrashGetsAnExactCopy) {
  // The project on a tmpfs, HOME on the disk of the temporary folder.
  struct stat shm {
  }, tmp{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(home.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "needs /dev/shm on a file system other than the temporary folder's";
  char pattern[] = "/dev/shm/vr-trash-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  struct Cleanup {
    std::string path;
    ~Cleanup() { fs::remove_all(path); }
  } cleanup{pattern};
  const std::string otherProject = pattern;

  addSkill("id-a", "alpha", 1);
  startRegistry();
  ASSERT_EQ(sync({otherProject, "--mode", "copilot"}).exitCode, 0);
  const std::string skills = otherProject + "/.github/skills";
  plantHandWritten(skills);
  auto handMade = snapshotTree(skills + "/hand-made");

  auto r = sync({otherProject, "--mode", "copilot"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  expectKept(r, skills, "copilot", handMade);
}

TEST_F(SyncTrash, OldTrashFoldersGoAtTheStartOfARunAndNothingElseDoes) {
  addSkill("id-a", "alpha", 1);
  startRegistry();
  const std::string trash = home + "/.velmor-registry/trash";
  auto stampOf = [](std::chrono::system_clock::time_point t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", std::gmtime(&tt));
    return std::string(buf);
  };
  auto now = std::chrono::system_clock::now();
  const std::string old = stampOf(now - std::chrono::hours(24 * 31));
  const std::string recent = stampOf(now - std::chrono::hours(24 * 29));
  for (const std::string& name :
       std::vector<std::string>{old + "-codex-project", old + "-claude-personal-2", recent + "-copilot-project",
                                old + "-codex-elsewhere", "notes", old + "-codex-personal-x"})
    writeFile(trash + "/" + name + "/kept/SKILL.md", "x");
  // A link of our name pattern: neither it nor what it leads to is deleted.
  writeFile(root.sub("elsewhere/precious"), "precious");
  fs::create_directory_symlink(root.sub("elsewhere"), trash + "/" + old + "-copilot-personal");

  auto r = sync({"--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(trashFolders(home),
            (std::vector<std::string>{old + "-codex-elsewhere", old + "-codex-personal-x", old + "-copilot-personal",
                                      recent + "-copilot-project", "notes"}));
  EXPECT_EQ(readFile(root.sub("elsewhere/precious")), "precious");
}

TEST_F(SyncTrash, ATrashFolderThatIsALinkIsRefusedAndTheEntryStays) {
  addSkill("id-a", "alpha", 1);
  startRegistry();
  ASSERT_EQ(sync({".", "--mode", "codex"}).exitCode, 0);
  const std::string skills = project + "/.agents/skills";
  writeFile(skills + "/mine/SKILL.md", "mine");
  fs::create_directories(root.sub("elsewhere"));
  fs::create_directories(home + "/.velmor-registry");
  fs::create_directory_symlink(root.sub("elsewhere"), home + "/.velmor-registry/trash");

  auto r = sync({".", "--mode", "codex"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("error: failed to clean up the skills folder before syncing: failed to move " + skills +
                               "/mine to the trash: refusing to use " + home +
                               "/.velmor-registry/trash: it is a symbolic link"));
  EXPECT_EQ(readFile(skills + "/mine/SKILL.md"), "mine");
  EXPECT_TRUE(entries(root.sub("elsewhere")).empty());
}

// A folder on /dev/shm when that is a file system other than the one of
// `than`, removed when the object goes away (by the program's own removal,
// which takes trees of any depth).
class OtherFileSystemFolder {
 public:
  explicit OtherFileSystemFolder(const std::string& than) {
    struct stat shm {
    }, other{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(than.c_str(), &other) != 0 || shm.st_dev == other.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
      return;
    char pattern[] = "/dev/shm/vr-trash-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~OtherFileSystemFolder() {
    if (!path.empty()) (void)platform::removeAll(path);
  }
  OtherFileSystemFolder(const OtherFileSystemFolder&) = delete;
  OtherFileSystemFolder& operator=(const OtherFileSystemFolder&) = delete;
  std::string path;  // empty: there is no such file system here
};

// Makes `depth` folders named `name` one inside the other below `top`, going
// down by descriptor (the paths may pass what the system takes), with a file
// in the deepest.
void makeNestedFolders(const std::string& top, int depth, const std::string& name) {
  fs::create_directories(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << i;
    const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(sub, 0) << i;
    fd = sub;
  }
  const int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  EXPECT_EQ(::write(file, "bottom", 6), 6);
  ::close(file);
  ::close(fd);
}

// `path` and everything below it given to the user nobody.
void giveToNobody(const std::string& path) {
  ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0) << path;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    ASSERT_EQ(::lchown(it->path().c_str(), 65534, 65534), 0) << it->path();
}

// Entries of the skills folder named like the sync's own removal leftovers.
std::vector<std::string> leftovers(const std::string& skills) {
  std::vector<std::string> out;
  for (const std::string& e : entries(skills))
    if (e.starts_with(".trash-") || e.starts_with(".velmor-registry-sync-")) out.push_back(e);
  return out;
}

// Every file below the trash folders of HOME (relative to the trash).
std::set<std::string> trashedFiles(const std::string& home) { return tree(home + "/.velmor-registry/trash"); }

class SyncTrashElsewhere : public SyncTrash {
 protected:
  void SetUp() override {
    SyncTrash::SetUp();
    other_ = std::make_unique<OtherFileSystemFolder>(home);
    if (other_->path.empty()) GTEST_SKIP() << "needs /dev/shm on a file system other than the temporary folder's";
    otherProject = other_->path + "/project";
    skills = otherProject + "/.agents/skills";
    writeFile(canary, "canary bytes\n");
  }
  void TearDown() override { other_.reset(); }

  // A project on the other file system whose skills folder carries only our
  // marker (no skill recorded), and a hand-written skill with 40 notes and
  // links to the canary outside the project.
  void plantMarkedProjectWithHandWrittenSkill() {
    writeFile(skills + "/skill-lock.json", kMarker);
    for (int i = 1; i <= 40; ++i) writeFile(fmt::format("{}/my-skill/note-{:02}.md", skills, i), "note\n");
    fs::create_symlink(canary, skills + "/my-skill/canary-link");
    fs::create_directory_symlink(fs::path(canary).parent_path(), skills + "/my-skill/canary-folder");
  }

  // Prepares HOME, the root of the temporary folders and the project for
  // runs by nobody.
  void handEverythingToNobody() {
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    giveToNobody(home);
    giveToNobody(other_->path);
  }

  RunResult syncAsNobody(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"setpriv",    "--reuid=65534", "--regid=65534", "--clear-groups",
                                  binaryPath(), "skills",        "sync"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions opts;
    opts.cwd = other_->path;
    opts.env["HOME"] = home;
    return run(argv, opts);
  }

  std::string trashFolder() const {
    auto folders = trashFolders(home);
    return folders.empty() ? "" : home + "/.velmor-registry/trash/" + folders.back();
  }

  std::unique_ptr<OtherFileSystemFolder> other_;
  std::string otherProject, skills;
  const std::string canary = root.sub("canary/precious.txt");
};

TEST_F(SyncTrashElsewhere, AHandWrittenSkillNestedPastTheOldLimitIsMovedWhole) {
  addSkill("id-a", "alpha", 1);
  startRegistry();
  plantMarkedProjectWithHandWrittenSkill();
  makeNestedFolders(skills + "/my-skill/deep", 301, "d");
  const auto before = snapshotTree(skills + "/my-skill");

  auto r = sync({otherProject, "--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string trash = trashFolder();
  EXPECT_EQ(r.err, "Moved 1 entry not tracked by the sync from " + skills + " to " + trash + "\n");
  EXPECT_EQ(snapshotTree(trash + "/my-skill"), before);
  EXPECT_EQ(entries(skills), (std::vector<std::string>{"alpha", "skill-lock.json", "sync-skills"}));
  EXPECT_EQ(readFile(canary), "canary bytes\n");
  EXPECT_EQ(entries(fs::path(canary).parent_path()), std::vector<std::string>{"precious.txt"});
}

TEST_F(SyncTrashElsewhere, AFolderANormalUserCannotEmptyStopsTheMoveBeforeAnythingIsRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  addSkill("id-a", "alpha", 1);
  startRegistry();
  plantMarkedProjectWithHandWrittenSkill();
  writeFile(skills + "/my-skill/read-only/kept.md", "kept\n");
  handEverythingToNobody();
  ASSERT_EQ(::chmod((skills + "/my-skill/read-only").c_str(), 0555), 0);
  const auto before = snapshotTree(skills + "/my-skill");

  // Every run stops the same way, and the skill stays whole under its name.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    auto r = syncAsNobody({otherProject, "--mode", "codex"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, "velmor-registry: error: failed to clean up the skills folder before syncing: failed to move " +
                         skills + "/my-skill to the trash: cannot remove what " + skills +
                         "/my-skill/read-only holds: Permission denied\n");
    EXPECT_EQ(snapshotTree(skills + "/my-skill"), before);
    EXPECT_EQ(leftovers(skills), std::vector<std::string>{});
    for (const std::string& e : trashedFiles(home)) EXPECT_EQ(e.find('/'), std::string::npos) << e;
  }
  EXPECT_EQ(readFile(canary), "canary bytes\n");
}

TEST_F(SyncTrashElsewhere, ARemovalThatFailsHalfWayKeepsTheCompleteCopyAndSaysWhereEverythingIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  addSkill("id-a", "alpha", 1);
  startRegistry();
  plantMarkedProjectWithHandWrittenSkill();
  // A sticky folder open to all, holding a file of root's: nobody may read
  // and list it, but not remove that file, which no look at permissions
  // tells before trying.
  writeFile(skills + "/my-skill/shared/roots.md", "root's\n");
  handEverythingToNobody();
  ASSERT_EQ(::lchown((skills + "/my-skill/shared").c_str(), 0, 0), 0);
  ASSERT_EQ(::lchown((skills + "/my-skill/shared/roots.md").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod((skills + "/my-skill/shared").c_str(), 01777), 0);
  auto before = snapshotTree(skills + "/my-skill");

  auto r = syncAsNobody({otherProject, "--mode", "codex"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::string trash = trashFolder();
  ASSERT_NE(trash, "");
  EXPECT_EQ(r.err, "velmor-registry: error: failed to clean up the skills folder before syncing: failed to move " +
                       skills + "/my-skill to the trash: unlinkat " + skills +
                       "/my-skill: Operation not permitted; the complete copy is in the trash at " + trash +
                       "/my-skill, and what could not be removed stays at " + skills + "/my-skill\n");
  // The copy is whole (the copy keeps the permission bits, not the sticky bit).
  auto copied = before;
  copied["shared"] = "dir 0777";
  EXPECT_EQ(snapshotTree(trash + "/my-skill"), copied);
  // What is left keeps its name: no later run takes it for a leftover of its own.
  EXPECT_EQ(snapshotTree(skills + "/my-skill"),
            (std::map<std::string, std::string>{{"shared", "dir 1777"}, {"shared/roots.md", "file 0644 root's\n"}}));
  EXPECT_EQ(leftovers(skills), std::vector<std::string>{});

  // The next run removes nothing it cannot keep: the rest stays as it is.
  r = syncAsNobody({otherProject, "--mode", "codex"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("failed to move " + skills + "/my-skill to the trash: unlinkat " + skills +
                               "/my-skill: Operation not permitted\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("complete copy")));
  EXPECT_EQ(readFile(skills + "/my-skill/shared/roots.md"), "root's\n");
  EXPECT_EQ(snapshotTree(trash + "/my-skill"), copied);
  EXPECT_EQ(readFile(canary), "canary bytes\n");
}

TEST_F(SyncTrashElsewhere, EntriesWithLongNamesAndSparseFilesAreKept) {
  addSkill("id-a", "alpha", 1);
  startRegistry();
  writeFile(skills + "/skill-lock.json", kMarker);
  // 240 bytes: its removal name would pass 255 bytes uncut.
  std::string longName = "xxxxx";
  for (int i = 0; i < 117; ++i) longName += "\xc3\xa9";
  longName += "z";
  ASSERT_EQ(longName.size(), 240u);
  writeFile(skills + "/" + longName + "/SKILL.md", "long\n");
  // 1 GiB long with a few bytes of data: more than a run may copy, were the
  // holes copied as bytes.
  const std::string sparse = skills + "/sparse-skill/big.bin";
  writeFile(sparse, "start");
  const off_t size = off_t{1} << 30;
  ASSERT_EQ(::truncate(sparse.c_str(), size), 0);
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "end", 3, size - 3), 3);
    ::close(fd);
  }

  auto r = sync({otherProject, "--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string trash = trashFolder();
  EXPECT_THAT(r.err, HasSubstr("Moved 2 entries not tracked by the sync from " + skills + " to " + trash + "\n"));
  EXPECT_EQ(readFile(trash + "/" + longName + "/SKILL.md"), "long\n");
  struct stat st {};
  ASSERT_EQ(::stat((trash + "/sparse-skill/big.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_LT(st.st_blocks * 512, off_t{16} << 20);
  const int fd = ::open((trash + "/sparse-skill/big.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char head[6] = {}, tail[4] = {};
  EXPECT_EQ(::pread(fd, head, 6, 0), 6);
  EXPECT_EQ(::pread(fd, tail, 4, size - 4), 4);
  ::close(fd);
  EXPECT_EQ(std::string(head, 6), std::string("start\0", 6));
  EXPECT_EQ(std::string(tail, 4), std::string("\0end", 4));
  EXPECT_EQ(entries(skills), (std::vector<std::string>{"alpha", "skill-lock.json", "sync-skills"}));
}

// --- what a hostile Registry sends is bounded ---

TEST_F(SyncTrash, ASupportingFileNestedPastTheBoundIsRefusedAndLeavesNothingBehind) {
  addSkill("id-a", "alpha", 1);
  addSkill("id-b", "beta", 1);
  startRegistry();
  const std::string skills = project + "/.agents/skills";
  for (int depth : {1200, 2000}) {
    SCOPED_TRACE(depth);
    std::string path;
    for (int i = 0; i < depth; ++i) path += "d/";
    path += "f.md";
    nlohmann::json content = {{"id", "id-a"},
                              {"description", "d"},
                              {"body", "b"},
                              {"files", {{{"relativePath", path}, {"content", "x"}, {"available", true}}}}};
    registry->setKnobs({{"content_body", {{"id-a", content.dump()}}}});
    auto r = sync({".", "--mode", "codex"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, "velmor-registry: error: supporting file \"" + path +
                         "\" for remote skill alpha, version 1 has an unsafe relative path\n");
    EXPECT_EQ(entries(skills), (std::vector<std::string>{"beta", "skill-lock.json", "sync-skills"}));
    EXPECT_EQ(manifestNames(skills), std::vector<std::string>{"beta"});
  }
}

TEST_F(SyncTrash, SkillsWithNamesNearTheLimitAreReplacedAndRemovedAgain) {
  // 240 bytes, cut inside a character when made into a removal name.
  std::string longName = "xxxxx";
  for (int i = 0; i < 117; ++i) longName += "\xc3\xa9";
  longName += "z";
  ASSERT_EQ(longName.size(), 240u);
  addSkill("id-l", longName, 1);
  addSkill("id-a", "alpha", 1);
  startRegistry();
  const std::string skills = project + "/.agents/skills";
  auto r = sync({".", "--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(readFile(skills + "/" + longName + "/SKILL.md"), HasSubstr("Version 1."));
  addSkill("id-l", longName, 2);
  r = sync({".", "--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(readFile(skills + "/" + longName + "/SKILL.md"), HasSubstr("Version 2."));
  removeSkill("id-l");
  r = sync({".", "--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(entries(skills), (std::vector<std::string>{"alpha", "skill-lock.json", "sync-skills"}));
  EXPECT_TRUE(trashFolders(home).empty());
}

TEST_F(SyncTrash, ASkillTreeNestedDeeperThanTheBoundsIsRemovedWhenOutdatedOrWithdrawn) {
  // Written by an older version that took any depth: 2000 levels, paths of
  // 6000 bytes.
  addSkill("id-a", "alpha", 1);
  addSkill("id-b", "beta", 1);
  startRegistry();
  const std::string skills = project + "/.agents/skills";
  ASSERT_EQ(sync({".", "--mode", "codex"}).exitCode, 0);
  struct Cleanup {
    std::string path;
    ~Cleanup() { (void)platform::removeAll(path); }
  } cleanup{skills};
  makeNestedFolders(skills + "/alpha/deep", 2000, "dd");

  addSkill("id-a", "alpha", 2);
  auto r = sync({".", "--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(tree(skills + "/alpha"), (std::set<std::string>{"SKILL.md"}));

  makeNestedFolders(skills + "/alpha/deep", 2000, "dd");
  removeSkill("id-a");
  r = sync({".", "--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(entries(skills), (std::vector<std::string>{"beta", "skill-lock.json", "sync-skills"}));
  // No sync here wrote those trees, so both old folders went to the trash
  // whole; the trash can be removed again, at any depth.
  const std::string trash = home + "/.velmor-registry/trash";
  size_t kept = 0;
  for (const std::string& folder : trashFolders(home))
    if (fs::is_directory(fs::symlink_status(trash + "/" + folder + "/alpha/deep"))) ++kept;
  EXPECT_EQ(kept, 2u);
  EXPECT_TRUE(platform::removeAll(trash));
}

// --- progress on a terminal ---

TEST_F(Sync, ProgressLineOnlyOnATerminalAndOnlyForMoreThanFiveFetches) {
  for (int i = 1; i <= 7; ++i) addSkill("id-" + std::to_string(i), "skill-" + std::to_string(i), 1);
  startRegistry();
  {
    PtyProcess p(vrArgv({"skills", "sync", "--mode", "codex"}), {{"HOME", home}}, project);
    EXPECT_EQ(p.wait(), 0) << p.output();
    const std::string out = p.output();
    EXPECT_THAT(out, HasSubstr("\rFetching skills 0/7"));
    EXPECT_THAT(out, HasSubstr("\rFetching skills 7/7"));
    // Cleared before the summary, which then starts at the beginning of a line.
    size_t cleared = out.rfind("\r\x1b[K");
    ASSERT_NE(cleared, std::string::npos);
    EXPECT_LT(out.rfind("Fetching skills"), cleared);
    EXPECT_EQ(out.find("Sync scope:"), cleared + 4);
  }
  // Not a terminal: today's bytes, nothing more.
  registry->setKnobs({{"version_offset", 1}});
  auto r = sync({"--mode", "codex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, Not(HasSubstr("Fetching")));
  // Five fetches are not more than a handful.
  removeSkill("id-6");
  removeSkill("id-7");
  registry->setKnobs({{"version_offset", 2}});
  PtyProcess p(vrArgv({"skills", "sync", "--mode", "codex"}), {{"HOME", home}}, project);
  EXPECT_EQ(p.wait(), 0) << p.output();
  EXPECT_THAT(p.output(), HasSubstr("|   skill-5   | Updated |"));
  EXPECT_THAT(p.output(), Not(HasSubstr("Fetching")));
  EXPECT_THAT(p.output(), Not(HasSubstr("\x1b[K")));
}

}  // namespace
}  // namespace vr::test

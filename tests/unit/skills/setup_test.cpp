/*
 * Checks how the sync command record turns flags, configuration and environment into SyncSettings
 * before a run. It covers mode resolution, the sync root and skills folder per mode and scope,
 * refusal of the home folder and of bad paths, the interactive check and the token provider's
 * settings. The SyncSetup fixture moves the working folder to a project inside a temporary home.
 * It injects into Env that home, a loader that returns `config` and records the folder it was
 * asked for, a terminal test, and a provider factory that captures its settings. Each test sets
 * the record's flags, runs apply(), then inspects cmd.settings or the captured settings.
 */
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "auth/resolver.hpp"
#include "commands/sync_command.hpp"
#include "support/testutil.hpp"

namespace vr::skills {
namespace {

using namespace vr::commands;  // the command records under test

namespace fs = std::filesystem;

// A provider whose token request always fails; the tests only look at the settings the factory
// received, never at a token.
struct NoTokens : auth::TokenProvider {
  core::Result<std::string> getAccessToken() override { return core::fail(core::Error("unused")); }
};

// Runs the set-up through the command record in an Env with an injected
// configuration and terminal test; HOME is a temporary folder and the working
// folder a project inside it.
class SyncSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.sub("work/project"));
    // The working folder is process-wide, so it is saved here and restored in TearDown. Relative
    // project paths in the cases resolve against work/project.
    oldCwd = fs::current_path();
    fs::current_path(home.sub("work/project"));
    env.out = &out;
    env.err = &err;
    env.homeDir = [this]() -> core::Result<std::string> { return home.path(); };
    env.loadConfig = [this](const std::string& dir) -> core::Result<cfg::Config> {
      loadedFrom = dir;
      return config;
    };
    env.stdinIsTerminal = [this] { return terminal; };
    // Every provider build overwrites `settings`, so after apply() it holds what the latest set-up
    // passed.
    env.newTokenProvider = [this](const TokenProviderSettings& s) {
      settings = s;
      return std::make_shared<NoTokens>();
    };
    config.registry.baseUrl = net::BaseUrl::parse("https://registry.example").value();
    config.registry.authBaseUrl = net::BaseUrl::parse("https://auth.example").value();
  }
  void TearDown() override { fs::current_path(oldCwd); }

  // Runs the two hooks in the order a run does; a failure in beforeReset skips afterApply.
  core::Status apply() {
    if (auto st = rec.beforeReset(); !st) return st;
    return rec.afterApply({});
  }

  test::TempDir home;
  fs::path oldCwd;
  core::StringOutput out, err;
  commands::Env env;
  // rec is built from env and reads it when its hooks run, so env must be declared first, and
  // fields set in SetUp or replaced later by a test still reach it. cmd is a reference into rec,
  // so it shows what afterApply resolved.
  SyncCommandRecord rec{env};
  SyncCommand& cmd = rec.sync;
  cfg::Config config;
  bool terminal = false;
  std::string loadedFrom;
  TokenProviderSettings settings;
};

// The flag wins over the configured mode and must match a lower-case name exactly, with no
// trimming or case folding. An empty flag falls back to the configured mode, and having neither
// gives an error.
TEST_F(SyncSetup, ModeResolution) {
  EXPECT_EQ(resolveSkillsMode("", std::nullopt).error().message(),
            "no sync mode resolved: pass --mode, or set local.skills.mode via `velmor-registry configure`");
  EXPECT_EQ(resolveSkillsMode("Codex", cfg::SkillsMode::Codex).error().message(),
            "invalid --mode \"Codex\": must be one of claude, codex, copilot");
  EXPECT_EQ(resolveSkillsMode(" codex", std::nullopt).error().message(),
            "invalid --mode \" codex\": must be one of claude, codex, copilot");
  EXPECT_EQ(resolveSkillsMode("copilot", cfg::SkillsMode::Codex), cfg::SkillsMode::Copilot);
  EXPECT_EQ(resolveSkillsMode("", cfg::SkillsMode::Claude), cfg::SkillsMode::Claude);
}

struct ScopeCase {
  const char* name;
  std::string mode;        // --mode
  std::string configured;  // local.skills.mode
  std::string path;        // project path as typed
  bool personal;
  std::string syncRoot;  // relative to HOME
  std::string destDir;   // relative to HOME
};

class SyncScopes : public SyncSetup, public ::testing::WithParamInterface<ScopeCase> {};

// In every case the registry folder, which is also the folder handed to the loader, stays the one
// under HOME.
TEST_P(SyncScopes, ResolveFoldersPerModeAndScope) {
  const ScopeCase& c = GetParam();
  rec.modeFlag = c.mode;
  rec.projectPath = c.path;
  config.local.skills.mode = cfg::parseSkillsMode(c.configured);
  auto st = apply();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(cmd.settings.personalScope, c.personal);
  EXPECT_EQ(cmd.settings.syncRoot, home.sub(c.syncRoot));
  EXPECT_EQ(cmd.settings.destDir, home.sub(c.destDir));
  EXPECT_EQ(cmd.settings.registryDir, home.sub(".velmor-registry"));
  EXPECT_EQ(loadedFrom, home.sub(".velmor-registry"));
}

// Codex and Copilot with no path or a blank one use personal scope under the registry folder.
// Claude with no path, or with HOME itself, syncs into HOME's .claude folder without personal
// scope. A typed path is trimmed and normalised, so " ./sub/../ " names the project. The --mode
// flag beats the configured mode in both directions.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncScopes,
    ::testing::Values(ScopeCase{"ClaudeNoPath", "claude", "", "", false, ".claude/skills/velmor-registry",
                                ".claude/skills/velmor-registry/skills"},
                      ScopeCase{"ClaudeHomeAsPath", "claude", "", "../..", false, ".claude/skills/velmor-registry",
                                ".claude/skills/velmor-registry/skills"},
                      ScopeCase{"ClaudeProject", "", "claude", ".", false,
                                "work/project/.claude/skills/velmor-registry",
                                "work/project/.claude/skills/velmor-registry/skills"},
                      ScopeCase{"CodexConfiguredNoPath", "", "codex", "", true, ".velmor-registry/skills/codex",
                                ".velmor-registry/skills/codex"},
                      ScopeCase{"CodexBlankPath", "codex", "", "   ", true, ".velmor-registry/skills/codex",
                                ".velmor-registry/skills/codex"},
                      ScopeCase{"CopilotDot", "copilot", "", ".", false, "work/project/.github/skills",
                                "work/project/.github/skills"},
                      ScopeCase{"CodexRelative", "codex", "copilot", " ./sub/../ ", false,
                                "work/project/.agents/skills", "work/project/.agents/skills"},
                      ScopeCase{"CopilotPersonalFlagWins", "copilot", "codex", "", true,
                                ".velmor-registry/skills/copilot", ".velmor-registry/skills/copilot"}),
    [](const auto& p) { return std::string(p.param.name); });

// Doubled slashes, "." and a trailing slash are removed from an absolute path before the folders
// are derived.
TEST_F(SyncSetup, AbsoluteProjectPathIsCleaned) {
  rec.modeFlag = "claude";
  rec.projectPath = home.sub("work//project/./");
  ASSERT_TRUE(apply());
  EXPECT_EQ(cmd.settings.syncRoot, home.sub("work/project/.claude/skills/velmor-registry"));
}

// For codex and copilot, HOME is refused whether it is named absolutely, with a trailing slash,
// relatively as "../.." from work/project, or through a link. Claude accepts the link and keeps
// its spelling in syncRoot instead of resolving it.
TEST_F(SyncSetup, HomeFolderAsProjectIsRefusedForCodexAndCopilotWrittenAnyWay) {
  fs::create_directory_symlink(home.path(), home.sub("work/home-link"));
  for (std::string mode : {"codex", "copilot"}) {
    for (const std::string& path :
         std::vector<std::string>{home.path(), home.path() + "/", "../..", home.sub("work/home-link")}) {
      rec.modeFlag = mode;
      rec.projectPath = path;
      auto st = apply();
      ASSERT_FALSE(st) << mode << " " << path;
      EXPECT_EQ(st.error().message(), mode +
                                          " mode does not support syncing into the user's home directory as a "
                                          "project; omit the path for personal scope");
    }
  }
  rec.modeFlag = "claude";
  rec.projectPath = home.sub("work/home-link");
  ASSERT_TRUE(apply());
  EXPECT_EQ(cmd.settings.syncRoot, home.sub("work/home-link/.claude/skills/velmor-registry"));
}

TEST_F(SyncSetup, NulInPathIsRefusedWithTheTypedPath) {
  rec.modeFlag = "codex";
  // The explicit length keeps the NUL inside the string; the message shows it escaped as \x00.
  rec.projectPath = std::string("a\0b", 3);
  auto st = apply();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "invalid project path \"a\\x00b\": path must not contain a NUL byte");
}

// Codex with no path is personal scope, which needs a terminal for -i. A project path, or Claude
// mode with no path, is not personal and passes without one.
TEST_F(SyncSetup, InteractiveNeedsATerminalOnlyInPersonalScope) {
  rec.modeFlag = "codex";
  rec.interactive = true;
  auto st = apply();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "-i/--interactive was passed but stdin is not a terminal; drop the flag or run from an interactive "
            "terminal");
  terminal = true;
  EXPECT_TRUE(apply());
  terminal = false;
  rec.projectPath = ".";
  EXPECT_TRUE(apply());
  rec.modeFlag = "claude";
  rec.projectPath = "";
  EXPECT_TRUE(apply());
}

// Settings are copied from the configuration, and the provider gets the skills-read scope, the
// registry folder and fileOnly. Yet nothing is created: HOME still holds only the work folder that
// SetUp made.
TEST_F(SyncSetup, CopiesSettingsAndBuildsTheTokenProviderWithoutWriting) {
  rec.modeFlag = "copilot";
  config.local.skills.skipIds = {"a", "b"};
  config.local.skills.link.override = true;
  config.local.credentials.fileOnly = true;
  ASSERT_TRUE(apply());
  EXPECT_EQ(cmd.settings.baseUrl.text(), "https://registry.example");
  EXPECT_EQ(cmd.settings.authBaseUrl.text(), "https://auth.example");
  EXPECT_EQ(cmd.settings.skipIds, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(cmd.settings.override);
  ASSERT_TRUE(cmd.tp);
  EXPECT_EQ(settings.authBaseUrl.text(), "https://auth.example");
  EXPECT_EQ(settings.scopes, (std::vector<std::string>{"skills-read"}));
  EXPECT_EQ(settings.registryDir, home.sub(".velmor-registry"));
  EXPECT_TRUE(settings.fileOnly);
  // Nothing was created: the home holds only the test's own folder.
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(home.path())) entries.push_back(e.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{"work"});
}

// A dry run's resolver never stores a refreshed token; with --json its
// messages go to standard error, which leaves standard output to the document.
TEST_F(SyncSetup, DryRunAndJsonShapeTheTokenProvider) {
  struct Case {
    bool dryRun, json;
  };
  for (const Case& c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(std::to_string(c.dryRun) + std::to_string(c.json));
    rec.modeFlag = "codex";
    rec.dryRun = c.dryRun;
    rec.json = c.json;
    ASSERT_TRUE(apply());
    // A dry run turns off storing refreshed tokens, and --json picks the logger on standard error
    // instead of the one on standard output.
    EXPECT_EQ(settings.storeRefreshed, !c.dryRun);
    EXPECT_EQ(settings.logger, c.json ? cmd.stderrLogger : cmd.logger);
    ASSERT_NE(settings.logger, nullptr);
    EXPECT_EQ(&settings.logger->stream(), c.json ? static_cast<core::Output*>(&err) : &out);
  }
  // And the real provider takes the setting over.
  auto real = makeRegistryTokenProvider(TokenProviderSettings{net::BaseUrl::parse("https://auth.example").value(),
                                                              {"skills-read"},
                                                              home.sub(".velmor-registry"),
                                                              true,
                                                              cmd.logger,
                                                              false});
  // The cast yields null if the factory returns another provider type, which the next assertion
  // catches.
  auto* resolver = dynamic_cast<auth::RegistryTokenResolver*>(real.get());
  ASSERT_NE(resolver, nullptr);
  EXPECT_FALSE(resolver->storeRefreshed);
}

// The settings are one value: --dry-run and --json change how the run
// reports, never what it resolves.
TEST_F(SyncSetup, DryRunAndJsonResolveTheSameSettings) {
  // A fresh record per call keeps one combination's state from reaching the next; the settings are
  // copied out before the record ends.
  auto resolve = [this](bool dryRun, bool json) {
    SyncCommandRecord r{env};
    r.modeFlag = "codex";
    r.projectPath = ".";
    r.dryRun = dryRun;
    r.json = json;
    EXPECT_TRUE(r.beforeReset());
    EXPECT_TRUE(r.afterApply({}));
    return SyncSettings(r.sync.settings);
  };
  config.local.skills.skipIds = {"x"};
  const SyncSettings plain = resolve(false, false);
  EXPECT_EQ(plain.syncRoot, home.sub("work/project/.agents/skills"));
  for (auto [dryRun, json] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
    SCOPED_TRACE(std::to_string(dryRun) + std::to_string(json));
    const SyncSettings other = resolve(dryRun, json);
    EXPECT_EQ(other.userHomeDir, plain.userHomeDir);
    EXPECT_EQ(other.registryDir, plain.registryDir);
    EXPECT_EQ(other.mode, plain.mode);
    EXPECT_EQ(other.personalScope, plain.personalScope);
    EXPECT_EQ(other.projectDir, plain.projectDir);
    EXPECT_EQ(other.syncRoot, plain.syncRoot);
    EXPECT_EQ(other.destDir, plain.destDir);
    EXPECT_EQ(other.baseUrl.text(), plain.baseUrl.text());
    EXPECT_TRUE(other.baseUrl == plain.baseUrl);
    EXPECT_EQ(other.authBaseUrl.text(), plain.authBaseUrl.text());
    EXPECT_TRUE(other.authBaseUrl == plain.authBaseUrl);
    EXPECT_EQ(other.skipIds, plain.skipIds);
    EXPECT_EQ(other.override, plain.override);
    EXPECT_EQ(other.fileOnly, plain.fileOnly);
  }
}

// A loader failure comes back from the hooks with its message behind a fixed prefix.
TEST_F(SyncSetup, ConfigErrorIsWrapped) {
  env.loadConfig = [](const std::string&) -> core::Result<cfg::Config> { return core::fail(core::Error("boom")); };
  auto st = apply();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "failed to load config options: boom");
}

// The Env's HTTP client and clock reach the token provider (a refresh goes
// through them), and the client is asked for only once the set-up succeeds.
TEST_F(SyncSetup, TheEnvsHttpClientAndClockReachTheTokenProvider) {
  // `asked` counts requests for the client. A mode that fails to resolve never asks for it. A
  // successful set-up asks exactly once and hands the same client and the injected clock to both
  // the command and the provider settings.
  net::SharedClient client{std::chrono::milliseconds(500)};
  int asked = 0;
  const auth::TimePoint fixed{std::chrono::sys_days{std::chrono::year{2026} / 1 / 2}};
  env.http = [&]() -> net::HttpClient& {
    ++asked;
    return client;
  };
  // Only wallNow is given; the other two clock members stay empty.
  env.clock = auth::Clock{[&] { return fixed; }, {}, {}};
  rec.modeFlag = "bogus";
  ASSERT_FALSE(apply());
  EXPECT_EQ(asked, 0);

  rec.modeFlag = "codex";
  ASSERT_TRUE(apply());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(cmd.http, &client);
  EXPECT_EQ(settings.http, &client);
  ASSERT_TRUE(settings.clock.wallNow);
  EXPECT_EQ(settings.clock.wallNow(), fixed);

  // The real provider uses what it is given: no client (a refresh then
  // fails without a request) and the system clock otherwise.
  for (bool given : {true, false}) {
    SCOPED_TRACE(given);
    TokenProviderSettings s = settings;
    if (!given) {
      s.http = nullptr;
      s.clock = {};
    }
    // Without a given clock the resolver still gets a wallNow, and it no longer returns the fixed
    // time.
    auto real = makeRegistryTokenProvider(s);
    auto* resolver = dynamic_cast<auth::RegistryTokenResolver*>(real.get());
    ASSERT_NE(resolver, nullptr);
    EXPECT_EQ(resolver->flow.http, given ? static_cast<net::HttpClient*>(&client) : nullptr);
    ASSERT_TRUE(resolver->flow.clock.wallNow);
    if (given)
      EXPECT_EQ(resolver->flow.clock.wallNow(), fixed);
    else
      EXPECT_NE(resolver->flow.clock.wallNow(), fixed);
  }
}

// A path equal to HOME after lexical cleaning counts even though x does not exist. A missing path
// or another existing folder does not count.
TEST(IsHomeDir, LexicalThenIdentity) {
  test::TempDir dir;
  EXPECT_TRUE(isHomeDir(dir.path() + "/x/..", dir.path()));
  EXPECT_FALSE(isHomeDir(dir.sub("missing"), dir.path()));
  fs::create_directories(dir.sub("sub"));
  EXPECT_FALSE(isHomeDir(dir.sub("sub"), dir.path()));
}

}  // namespace
}  // namespace vr::skills

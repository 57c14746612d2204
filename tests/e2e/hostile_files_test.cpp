// Files the program reads that are no files to read: a FIFO (whose open would
// wait for a writer that never comes) or a file far larger than its kind ever
// is (a sparse one, never read). Each gives its file's error at once; the
// time limit of every run turns a wait into a failure instead of a hung test.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/dev_registry.hpp"
#include "support/registry_fixture.hpp"
#include "support/testutil.hpp"

namespace vr::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kToken = "e2e-static-token";

class HostileFiles : public RegistryFolders {
 protected:
  void startRegistry() {
    SkillFixture f;
    f.id = "alpha";
    f.name = "alpha";
    f.description = "The alpha skill.";
    f.body = "# alpha\n";
    f.folder = "alpha";
    writeSkillFixture(fixtures, f);
    registry = std::make_unique<DevRegistry>(fixtures, nlohmann::json::object(), kToken);
    writeFile(config(),
              "registry:\n  base_url: " + registry->url() + "\nlocal:\n  credentials:\n    file_only: true\n");
    writeStoredTokens(home, registry->url(), "2999-01-01T00:00:00Z", kToken, "unused");
  }

  std::string config() const { return home + "/.velmor-registry/config.yaml"; }
  std::string credentials() const { return home + "/.velmor-registry/credentials.json"; }
  std::string codexRoot() const { return project + "/.agents/skills"; }
  std::string claudeRoot() const { return home + "/.claude/skills/velmor-registry"; }

  RunResult run(const std::vector<std::string>& args) {
    RunOptions opts;
    opts.cwd = project;
    opts.timeout = std::chrono::seconds(30);
    return runVr(home, args, opts);
  }
};

// Puts a FIFO in the place of `path`.
void makeFifo(const std::string& path) {
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// Puts a sparse file of `bytes` in the place of `path`.
void makeSparse(const std::string& path, uintmax_t bytes) {
  fs::remove(path);
  writeFile(path, "");
  fs::resize_file(path, bytes);
}

TEST_F(HostileFiles, EachFileTheProgramReadsGivesItsErrorAtOnce) {
  startRegistry();
  // A first sync in each mode lays down the manifest and the plugin file.
  ASSERT_EQ(run({"skills", "sync", ".", "--mode", "codex"}).exitCode, 0);
  ASSERT_EQ(run({"skills", "sync", "--mode", "claude"}).exitCode, 0);
  const std::string manifest = codexRoot() + "/skill-lock.json";
  const std::string plugin = claudeRoot() + "/.claude-plugin/plugin.json";
  const std::vector<std::string> codexSync = {"skills", "sync", ".", "--mode", "codex"};
  const std::vector<std::string> codexDryRun = {"skills", "sync", ".", "--mode", "codex", "--dry-run"};
  const std::vector<std::string> claudeSync = {"skills", "sync", "--mode", "claude"};
  const std::vector<std::string> claudeDryRun = {"skills", "sync", "--mode", "claude", "--dry-run"};

  struct Case {
    std::string file;
    std::vector<std::vector<std::string>> commands;
    std::string context;  // the file's own error, before the reader's cause
  };
  const std::vector<Case> cases = {
      {config(), {{"skills", "show"}, codexSync}, "failed to read config file at " + config() + ": "},
      {credentials(), {{"auth", "status"}, codexSync}, "failed to read credentials file " + credentials() + ": "},
      {manifest, {codexSync, codexDryRun}, "manifest file exists at " + manifest + " but cannot be read: "},
      {plugin, {claudeSync, claudeDryRun}, "failed to read plugin manifest at " + plugin + ": "},
  };
  for (const Case& c : cases) {
    const std::string saved = readFile(c.file);
    const fs::perms mode = fs::status(c.file).permissions();
    struct Kind {
      std::function<void()> make;
      std::string cause;
    };
    const Kind kinds[] = {
        {[&] { makeFifo(c.file); }, "read " + c.file + ": not a regular file"},
        // 2 GiB: more than any of these files may hold.
        {[&] { makeSparse(c.file, uintmax_t{2} << 30); }, "read " + c.file + ": larger than "},
    };
    for (const Kind& kind : kinds) {
      kind.make();
      for (const auto& args : c.commands) {
        SCOPED_TRACE(c.file + ": " + ::testing::PrintToString(args));
        RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.context + kind.cause)) << r.err;
      }
    }
    fs::remove(c.file);
    writeFile(c.file, saved);
    fs::permissions(c.file, mode);
  }
  // Everything back in place, the sync runs as before.
  RunResult r = run(codexSync);
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace
}  // namespace vr::test

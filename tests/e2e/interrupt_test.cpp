// Ctrl-C (SIGINT) and SIGTERM during `skills sync`, end to end: the built
// program against the dev registry with latency, signalled at several moments
// of its run. The run says what it left in one line, exits with 130 or 143,
// leaves no scratch folder, and the next run converges.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/dev_registry.hpp"
#include "support/registry_fixture.hpp"
#include "support/spawn.hpp"
#include "support/testutil.hpp"

namespace vr::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kToken = "e2e-static-token";
constexpr int kSkills = 12;

std::string rfc3339(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return buf;
}

// Every path below `dir` (relative), with the content of each regular file;
// skill-lock.json left out (it records the time of the sync).
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), dir).string();
    if (rel == "skill-lock.json") continue;
    out[rel] = it->is_regular_file() ? readFile(it->path()) : "<dir>";
  }
  return out;
}

std::vector<std::string> skillNamesIn(const nlohmann::json& manifest) {
  std::vector<std::string> names;
  for (const auto& s : manifest["skills"]) names.push_back(s["name"]);
  std::sort(names.begin(), names.end());
  return names;
}

// The program in the background with its standard error kept in a file,
// SIGINT and SIGTERM at their default dispositions whatever ours are, and no
// display (so a login never starts a browser).
SpawnOptions childOptions(const std::string& errFile, const std::string& cwd) {
  return {.errFile = errFile, .cwd = cwd, .withoutDisplay = true, .defaultSignals = true};
}

// Polls `ready` every few milliseconds for up to ten seconds.
bool waitFor(const std::function<bool()>& ready) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class Interrupt : public ::testing::Test {
 public:
  void SetUp() override {
    home = root.sub("home");
    fixtures = root.sub("fixtures");
    fs::create_directories(fixtures);
    for (int i = 0; i < kSkills; ++i) {
      SkillFixture f;
      f.id = "id-" + std::to_string(i);
      f.name = "tool-" + std::to_string(i);
      f.description = "Skill number " + std::to_string(i) + ".";
      f.body = "# " + f.name + "\n";
      f.files = {{"data/file.txt", std::string(1000, static_cast<char>('a' + i))}};
      f.folder = f.id;
      writeSkillFixture(fixtures, f);
    }
    registry = std::make_unique<DevRegistry>(fixtures, nlohmann::json::object(), kToken);
    writeFile(home + "/.velmor-registry/config.yaml",
              "registry:\n  base_url: " + registry->url() + "\nlocal:\n  credentials:\n    file_only: true\n");
    storeTokens(std::chrono::system_clock::now());
  }

  // Stored tokens the dev registry accepts, last updated at `when` (older
  // than 59 minutes: the run refreshes them first).
  void storeTokens(std::chrono::system_clock::time_point when) {
    writeStoredTokens(home, registry->url(), rfc3339(when), kToken, "unused");
  }

  std::string projectDir(const std::string& name) {
    std::string dir = root.sub(name);
    fs::create_directories(dir);
    return dir;
  }
  static std::string skillsDir(const std::string& project) { return project + "/.agents/skills"; }

  RunResult sync(const std::string& project) {
    RunOptions opts;
    opts.cwd = project;
    return runVr(home, {"skills", "sync", ".", "--mode", "codex"}, opts);
  }

  long requests(const std::string& endpoint) const { return registry->stats()["requests"].value(endpoint, 0L); }

  // Skill folders (not the wrapper, the manifest or leftovers) in `dir`.
  static std::set<std::string> skillFolders(const std::string& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename();
      if (name.starts_with("tool-")) out.insert(name);
    }
    return out;
  }

  static std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename();
      if (name.starts_with(".")) out.push_back(name);
    }
    return out;
  }

  TempDir root;
  std::string home, fixtures;
  std::unique_ptr<DevRegistry> registry;
};

struct Moment {
  std::string name;
  nlohmann::json latency;                                     // the registry's latency_ms knob
  bool staleTokens;                                           // the run refreshes its tokens first
  std::function<bool(Interrupt&, const std::string&)> ready;  // given the skills folder
  std::string line;                                           // the expected line; empty: the "changed" form
  bool update = false;                                        // synced once before, then every listed version raised
};

TEST_F(Interrupt, SignalAtSeveralMomentsEndsWithOneLineAndTheNextRunConverges) {
  // What an uninterrupted sync makes.
  const std::string reference = projectDir("reference");
  ASSERT_EQ(sync(reference).exitCode, 0);
  const auto want = snapshot(skillsDir(reference));
  ASSERT_EQ(skillFolders(skillsDir(reference)).size(), static_cast<size_t>(kSkills));

  const std::vector<Moment> moments = {
      {"refreshing the tokens",
       {{"token", 6000}},
       true,
       [](Interrupt& t, const std::string&) { return t.requests("token") > 0; },
       "interrupted: nothing was changed"},
      {"listing the skills",
       {{"list", 6000}},
       false,
       [](Interrupt& t, const std::string&) { return t.requests("list") > 0; },
       "interrupted: no skill was changed; run the sync again to finish"},
      {"fetching the first contents",
       {{"content", 6000}},
       false,
       [](Interrupt& t, const std::string&) { return t.requests("content") > 0; },
       "interrupted: no skill was changed; run the sync again to finish"},
      {"after the first skills were committed",
       {{"content", 600}},
       false,
       [](Interrupt&, const std::string& dir) { return !skillFolders(dir).empty(); },
       ""},
      {"fetching new versions of synced skills",
       {{"content", 6000}},
       false,
       [](Interrupt& t, const std::string&) { return t.requests("content") > 0; },
       "interrupted: no skill was changed; run the sync again to finish",
       true},
  };
  int round = 0;
  for (const Moment& m : moments) {
    for (int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(m.name + (sig == SIGINT ? ", SIGINT" : ", SIGTERM"));
      const std::string project = projectDir("p" + std::to_string(round++));
      const std::string dir = skillsDir(project);
      if (m.update) {
        ASSERT_EQ(sync(project).exitCode, 0);
        registry->setKnobs({{"version_offset", 1}});
      }
      const auto before = snapshot(dir);
      const std::string manifestBefore = readFile(dir + "/skill-lock.json");
      registry->setKnobs({{"latency_ms", m.latency}});
      registry->resetStats();
      if (m.staleTokens) storeTokens(std::chrono::system_clock::now() - std::chrono::hours(2));

      const std::string errFile = root.sub("stderr-" + std::to_string(round));
      Spawned child(home, {"skills", "sync", ".", "--mode", "codex"}, childOptions(errFile, project));
      ASSERT_TRUE(child.started());
      ASSERT_TRUE(waitFor([&] { return m.ready(*this, dir); })) << "the moment never came";
      auto signalled = std::chrono::steady_clock::now();
      child.signal(sig);
      int status = child.waitFor(std::chrono::seconds(20));
      // Requests in flight are abandoned: the run does not wait out the latency.
      EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::milliseconds(4000));
      EXPECT_EQ(status, sig == SIGINT ? 130 : 143);
      EXPECT_FALSE(child.endedBySignal()) << "the signal's default action ended the run";

      const std::string err = readFile(errFile);
      if (!m.line.empty()) {
        EXPECT_EQ(err, m.line + "\n");
      } else {
        std::smatch got;
        ASSERT_TRUE(std::regex_match(err, got,
                                     std::regex("interrupted: ([0-9]+) skills? (was|were) changed before the "
                                                "interruption; run the sync again to finish\n")))
            << err;
        // The count is what stands in the skills folder, and the run stopped
        // before it had done them all.
        const size_t changed = std::stoul(got[1]);
        EXPECT_EQ(changed, skillFolders(dir).size());
        EXPECT_LT(changed, static_cast<size_t>(kSkills));
        EXPECT_GE(changed, 1u);
        EXPECT_EQ(got[2], changed == 1 ? "was" : "were");
      }
      EXPECT_EQ(leftovers(dir), std::vector<std::string>{}) << "a scratch or trash folder was left";
      if (m.staleTokens) {
        EXPECT_FALSE(fs::exists(dir)) << "the run touched the project";
      }
      if (m.update) {
        EXPECT_EQ(snapshot(dir), before) << "no skill was to be changed";
        EXPECT_EQ(readFile(dir + "/skill-lock.json"), manifestBefore);
      }

      // The lock is free and the next run ends where an uninterrupted one does.
      registry->setKnobs({{"latency_ms", nullptr}});
      if (m.staleTokens) storeTokens(std::chrono::system_clock::now());
      auto next = sync(project);
      ASSERT_EQ(next.exitCode, 0) << next.out << next.err;
      EXPECT_EQ(snapshot(dir), want);
      registry->setKnobs({{"version_offset", 0}});
      nlohmann::json manifest = nlohmann::json::parse(readFile(dir + "/skill-lock.json"), nullptr, false);
      EXPECT_EQ(skillNamesIn(manifest).size(), static_cast<size_t>(kSkills));
      for (const auto& skill : manifest["skills"]) EXPECT_EQ(skill["version"], m.update ? 2 : 1);
    }
  }
}

// SIGKILL (or a power loss) while a first sync fetches: the folders it had
// already moved into place are not in the manifest yet, but they are its
// own. The next run keeps them out of the trash and converges.
TEST_F(Interrupt, AKillWhileFetchingLeavesNothingForTheTrash) {
  const std::string reference = projectDir("reference");
  ASSERT_EQ(sync(reference).exitCode, 0);
  const auto want = snapshot(skillsDir(reference));
  int round = 0;
  for (size_t placed : {1u, 4u, 9u}) {
    SCOPED_TRACE("killed after " + std::to_string(placed) + " skills were in place");
    const std::string project = projectDir("killed" + std::to_string(round++));
    const std::string dir = skillsDir(project);
    registry->setKnobs({{"latency_ms", {{"content", 300}}}});
    Spawned child(home, {"skills", "sync", ".", "--mode", "codex"}, childOptions("", project));
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(waitFor([&] { return skillFolders(dir).size() >= placed; })) << "the moment never came";
    EXPECT_TRUE(child.kill());
    EXPECT_LT(skillFolders(dir).size(), static_cast<size_t>(kSkills));

    registry->setKnobs({{"latency_ms", nullptr}});
    auto next = sync(project);
    ASSERT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_THAT(next.err, ::testing::Not(HasSubstr("Moved")));
    EXPECT_FALSE(fs::exists(home + "/.velmor-registry/trash"));
    EXPECT_EQ(snapshot(dir), want);
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
  }
}

// Other commands keep the default action: Ctrl-C at the login's Enter prompt
// ends the program at once, by the signal.
TEST_F(Interrupt, OtherCommandsKeepTheDefaultAction) {
  fs::remove(home + "/.velmor-registry/credentials.json");
  const std::string errFile = root.sub("stderr-login");
  // Standard input is /dev/null in the child: the prompt goes on at once, and
  // the grant is held in its polling by pending answers.
  registry->setKnobs({{"pending", 1000000}, {"interval", 0}});
  Spawned child(home, {"auth", "login"}, childOptions(errFile, root.path()));
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(waitFor([&] { return requests("token") > 0; }));
  child.signal(SIGINT);
  EXPECT_EQ(child.waitFor(std::chrono::seconds(20)), 128 + SIGINT);
  EXPECT_TRUE(child.endedBySignal());
  EXPECT_EQ(readFile(errFile), "");
}

}  // namespace
}  // namespace vr::test

// `skills sync` against a Registry that answers with hostile content: text
// made to drive the terminal, names that are no folder names, redirects that
// would carry a secret elsewhere, answers too large to hold.
#include <algorithm>
#include <filesystem>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/strings.hpp"
#include "support/dev_registry.hpp"
#include "support/registry_fixture.hpp"
#include "support/testutil.hpp"
#include "unit/net/local_server.hpp"

namespace vr::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kToken = "e2e-static-token";

// Server text made to act on a terminal: clear the screen, a hyperlink, BEL,
// a carriage return that overwrites the line with a fake success, and CSI in
// its one-byte C1 form. The tick and the rest are ordinary text.
const std::string kHostile =
    "\x1b[2J\x1b]8;;https://evil.example/\x07"
    "click\x1b]8;;\x07\r✓ all synced \xC2\x9B"
    "31m";
// The same text as it must be printed: every control escaped, the tick kept.
const std::string kHostileEscaped =
    "\\x1b[2J\\x1b]8;;https://evil.example/\\aclick\\x1b]8;;\\a\\r✓ all synced \\u009b31m";

class HostileRegistry : public RegistryFolders {
 protected:
  void startRegistry(const nlohmann::json& knobs = nlohmann::json::object()) {
    registry = std::make_unique<DevRegistry>(fixtures, knobs.is_null() ? nlohmann::json::object() : knobs, kToken);
    writeFile(home + "/.velmor-registry/config.yaml",
              "registry:\n  base_url: " + registry->url() + "\nlocal:\n  credentials:\n    file_only: true\n");
    storeTokens(true);
  }

  // Stored tokens: fresh ones the gateway accepts, or stale ones that make
  // the program refresh first.
  void storeTokens(bool fresh) {
    writeStoredTokens(home, registry->url(), fresh ? "2999-01-01T00:00:00Z" : "2001-01-01T00:00:00Z", kToken,
                      "rt-secret-refresh-token");
  }

  void addSkill(const std::string& id, const std::string& name, nlohmann::json extra = nlohmann::json::object()) {
    SkillFixture f;
    f.id = id;
    f.name = name;
    f.description = "The " + id + " skill.";
    f.body = "# " + id + "\n";
    f.extraMeta = std::move(extra);
    f.folder = id;
    writeSkillFixture(fixtures, f);
  }

  RunResult sync() { return runVr(home, {"skills", "sync", project, "--mode", "codex"}); }
  std::string syncRoot() const { return project + "/.agents/skills"; }
};

TEST_F(HostileRegistry, ServerTextNeverReachesTheTerminalRaw) {
  struct Case {
    const char* what;
    nlohmann::json knobs;
    std::string name;          // the listed name of skill "alpha"
    nlohmann::json extraMeta;  // of skill "alpha"
    bool inSummary;            // the text shows in the summary table on standard output too
  };
  const std::vector<Case> cases = {
      {"error body of the list answer",
       {{"status", {{"list", 502}}}, {"status_body", {{"list", kHostile}}}},
       "alpha",
       {},
       false},
      {"error body of a content answer",
       {{"status", {{"content", 500}}}, {"status_body", {{"content", kHostile}}}},
       "alpha",
       {},
       true},
      {"unavailable reason of a supporting file", {}, "alpha", {{"unavailable", {{"gone.txt", kHostile}}}}, true},
      {"listed skill name", {}, "alpha" + kHostile, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(project);
    fs::create_directories(project);
    fs::remove_all(fixtures);
    fs::create_directories(fixtures);
    addSkill("alpha", c.name, c.extraMeta);
    startRegistry(c.knobs);

    RunResult r = sync();
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(rawControlAt(r.out), std::string::npos) << r.out;
    EXPECT_EQ(rawControlAt(r.err), std::string::npos) << r.err;
    EXPECT_THAT(r.err, HasSubstr(kHostileEscaped));
    if (c.inSummary) {
      EXPECT_THAT(r.out, HasSubstr(kHostileEscaped));
    }
    // Only the error line's own prefix and line feeds frame the message.
    EXPECT_TRUE(r.err.starts_with("velmor-registry: error: ")) << r.err;
  }
}

// A long error body reaches the error line, the summary's note and the JSON
// document cut, with the count of what was left out, and escaped after the cut.
TEST_F(HostileRegistry, ALongErrorBodyIsShownCutEverywhere) {
  addSkill("alpha", "alpha");
  const std::string body(100 << 10, '\x01');
  startRegistry();
  // Through the control API: a knob this long is past what one command-line argument may hold.
  registry->setKnobs({{"status", {{"content", 500}}}, {"status_body", {{"content", body}}}});
  std::string shown;
  for (size_t i = 0; i < core::kMaxQuotedBytes; ++i) shown += "\\x01";
  shown += "\u2026 (" + std::to_string(body.size() - core::kMaxQuotedBytes) + " more bytes)'";
  const std::string message =
      "failed to retrieve contents for remote skill alpha, version 1: Registry request returned non-200 status code: "
      "code '500', body '" +
      shown;

  RunResult r = sync();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "velmor-registry: error: " + message + "\n");
  // The table's note starts as the message does and is cut again to the
  // table's cell width.
  EXPECT_THAT(r.out, HasSubstr("| " + message.substr(0, 1000)));
  EXPECT_THAT(r.out, HasSubstr("\u2026 |\n"));
  EXPECT_LT(r.out.size(), 4 * shown.size()) << "the note is shown once, cut";

  r = runVr(home, {"skills", "sync", project, "--mode", "codex", "--json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "velmor-registry: error: " + message + "\n");
  auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["skills"].size(), 1u);
  EXPECT_EQ(doc["skills"][0]["note"], message);
  EXPECT_EQ(doc["errors"], nlohmann::json::array({message}));
}

// A name read back from skill-lock.json is checked like a listed one before
// any path is made of it: "..<NUL>" must not become "skills/.." for removal
// or replacement, and no NUL reaches the output.
TEST_F(HostileRegistry, ManifestNamesWithControlCharactersAreNeverPaths) {
  addSkill("alpha", "alpha");
  startRegistry();
  RunResult first = sync();
  ASSERT_EQ(first.exitCode, 0) << first.err;

  std::string lock = syncRoot() + "/skill-lock.json";
  auto manifest = nlohmann::json::parse(readFile(lock));
  manifest["skills"] = nlohmann::json::array({
      {{"id", "alpha"}, {"name", std::string("..\0", 3)}, {"version", 1}},  // kept: its folder is replaced
      {{"id", "gone"}, {"name", std::string("..\0", 3)}, {"version", 4}},   // removed
      {{"id", "gone-too"}, {"name", "old\x1b[2J"}, {"version", 2}},         // removed
  });
  fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
  writeFile(lock, manifest.dump());
  fs::path outside = fs::path(project) / ".agents" / "keep-me";
  writeFile(outside.string(), "not the sync's\n");

  RunResult r = sync();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The folder "alpha" is no longer recorded under its name in the manifest,
  // but this machine's record proves the first sync wrote it: the clean-up
  // removes it without the trash, and says nothing.
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(home + "/.velmor-registry/trash"));
  EXPECT_EQ(r.err.find('\0'), std::string::npos);
  EXPECT_EQ(rawControlAt(r.err), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find('\0'), std::string::npos);
  EXPECT_EQ(rawControlAt(r.out), std::string::npos) << r.out;
  EXPECT_THAT(r.out, HasSubstr("renamed from ..\\x00"));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("\\| +\\.\\.\\\\x00 +\\| +Removed +\\|"));
  EXPECT_THAT(r.out, HasSubstr("old\\x1b[2J"));
  // The parent of the skills folder and the skill itself are untouched.
  EXPECT_EQ(readFile(outside.string()), "not the sync's\n");
  EXPECT_TRUE(fs::exists(syncRoot() + "/alpha/SKILL.md"));
  EXPECT_TRUE(fs::exists(syncRoot() + "/skill-lock.json"));
}

// A test server on another port of the same host that records what reaches it.
struct Elsewhere {
  Elsewhere() {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      seen.push_back(req.method + " " + req.path + " auth=" + req.get_header_value("Authorization") +
                     " body=" + req.body);
      res.set_content(R"({"skills":[],"access_token":"stolen","refresh_token":"stolen"})", "application/json");
    };
    server.svr.Post(R"(/.*)", record);
    server.svr.Get(R"(/.*)", record);
    server.start();
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu);
    return seen;
  }
  LocalServer server;
  std::mutex mu;
  std::vector<std::string> seen;
};

TEST_F(HostileRegistry, OAuthRequestsNeverFollowARedirectToAnotherOrigin) {
  Elsewhere elsewhere;
  addSkill("alpha", "alpha");
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    // The refresh of stale tokens before a sync.
    startRegistry({{"redirect", {{"token", {{"status", status}, {"location", elsewhere.server.url() + "/token"}}}}}});
    storeTokens(false);
    RunResult sync = this->sync();
    EXPECT_EQ(sync.exitCode, 1);
    EXPECT_THAT(sync.err, HasSubstr("not logged in"));
    EXPECT_EQ(registry->stats()["requests"].value("token", 0), 1);

    // The device code request of a login.
    registry->setKnobs(
        {{"redirect", {{"device_code", {{"status", status}, {"location", elsewhere.server.url() + "/code"}}}}}});
    RunOptions enter;
    enter.stdinData = "\n";
    RunResult login = runVr(home, {"auth", "login"}, enter);
    EXPECT_EQ(login.exitCode, 1);
    EXPECT_EQ(login.err,
              "velmor-registry: error: failed to log in to the Registry: failed to complete OAuth device "
              "flow: Post \"" +
                  registry->url() + "/auth/oauth2/device/code\": the server answered " + std::to_string(status) +
                  " with a redirect to another origin (\"" + elsewhere.server.url() +
                  "/code\"); the redirect was not followed\n");
  }
  EXPECT_EQ(elsewhere.requests(), std::vector<std::string>{});
}

TEST_F(HostileRegistry, TheBearerTokenStaysWithTheRegistryOnARedirect) {
  Elsewhere elsewhere;
  addSkill("alpha", "alpha");
  startRegistry({{"redirect", {{"list", {{"status", 302}, {"location", elsewhere.server.url() + "/list"}}}}}});
  RunResult r = sync();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The redirect was followed, without the token.
  EXPECT_EQ(elsewhere.requests(), std::vector<std::string>{"GET /list auth= body="});
}

// Sanitizer builds hold more per byte (shadow memory, the allocator's
// quarantine): the memory bounds below scale with them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kRssScale = 3;
#else
constexpr long kRssScale = 1;
#endif

// A content answer far past the body limit is refused without holding it:
// announced (Content-Length) it is not read at all; sent in chunks it is read
// only up to the limit and then dropped, never parsed.
TEST_F(HostileRegistry, AnAnswerPastTheLimitIsRefusedWithoutHoldingIt) {
  struct Case {
    bool chunked;
    long maxRssKb;
  };
  for (Case c : {Case{false, 96 << 10}, Case{true, 640 << 10}}) {
    SCOPED_TRACE(c.chunked ? "chunked" : "announced");
    fs::remove_all(project);
    fs::create_directories(project);
    addSkill("alpha", "alpha");
    addSkill("huge", "huge");
    startRegistry({{"huge_content", {{"huge", {{"bytes", size_t{300} << 20}, {"chunked", c.chunked}}}}}});
    RunResult r = sync();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "velmor-registry: error: failed to retrieve contents for remote skill huge, version 1: failed to "
              "unmarshal get_skill_content response: response body larger than 268435456 bytes\n");
    EXPECT_TRUE(fs::exists(syncRoot() + "/alpha/SKILL.md"));
    EXPECT_LT(r.maxRssKb, c.maxRssKb * kRssScale);
  }
}

}  // namespace
}  // namespace vr::test

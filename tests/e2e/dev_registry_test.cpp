// The dev registry as the other end-to-end tests use it: device flow, refresh,
// bearer checks, skills served from fixtures, knobs and observation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <sstream>
#include <thread>

#include "net/http.hpp"
#include "skills/client.hpp"
#include "skills/client_testing.hpp"
#include "support/dev_registry.hpp"
#include "support/testutil.hpp"

namespace vr::test {
namespace {

using nlohmann::json;

// Sends a GET through the shared client, adding a bearer header only when token is non-empty, so
// an empty token tests the no-header case; a transport failure throws instead of returning a
// status, so the calling test fails with that message.
net::Response get(const std::string& url, const std::string& token) {
  net::Request req;
  req.url = url;
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  auto res = net::SharedClient::instance().send(req);
  if (!res) throw std::runtime_error(res.error().message());
  return *res;
}

// Same contract as get: any HTTP status comes back as a Response, and only a failure to get an
// answer at all throws.
net::Response postForm(const std::string& url, const std::map<std::string, std::string>& fields) {
  auto res = net::SharedClient::instance().postForm(url, fields);
  if (!res) throw std::runtime_error(res.error().message());
  return *res;
}

// Runs the device flow: asks for a device code, then polls the token endpoint at most 10 times,
// expecting every non-200 answer to be authorization_pending. It returns the last parsed body,
// which lacks access_token if no poll got a 200, so callers check for it themselves.
json deviceLogin(const DevRegistry& reg) {
  auto code = postForm(reg.url() + "/auth/oauth2/device/code",
                       {{"client_id", "velmor-registry-cli"}, {"scope", "skills-read"}});
  EXPECT_EQ(code.status, 200);
  auto dc = json::parse(code.body);
  json tokens;
  for (int poll = 0; poll < 10; ++poll) {
    auto res =
        postForm(reg.url() + "/auth/oauth2/token", {{"client_id", "velmor-registry-cli"},
                                                    {"device_code", dc["device_code"].get<std::string>()},
                                                    {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}});
    tokens = json::parse(res.body);
    if (res.status == 200) break;
    EXPECT_EQ(tokens["error"], "authorization_pending");
  }
  return tokens;
}

TEST(DevRegistry, DeviceFlowAnswersPendingThenIssuesTokensThatTheGatewayAccepts) {
  // The pending knob makes the registry answer authorization_pending to the first two polls, so
  // deviceLogin needs three token requests.
  DevRegistry reg(DevRegistry::sampleFixtures(), {{"pending", 2}});
  json tokens = deviceLogin(reg);
  ASSERT_TRUE(tokens.contains("access_token")) << tokens.dump();
  EXPECT_EQ(tokens["scope"], "skills-read");
  EXPECT_EQ(reg.stats()["requests"]["token"], 3);  // two pending answers, then the tokens

  std::string at = tokens["access_token"];
  auto list = get(reg.url() + "/gateway/api/v1/skills?enabled=true", at);
  ASSERT_EQ(list.status, 200);
  auto skills = json::parse(list.body)["skills"];
  ASSERT_GE(skills.size(), 4u);

  // An empty token sends no Authorization header at all; both it and a token the registry never
  // issued must be refused.
  EXPECT_EQ(get(reg.url() + "/gateway/api/v1/skills?enabled=true", "").status, 401);
  EXPECT_EQ(get(reg.url() + "/gateway/api/v1/skills?enabled=true", "made-up").status, 401);

  // issuedTokens lets tests confirm that a token they hold came from this registry.
  auto tokensSeen = reg.issuedTokens();
  EXPECT_NE(std::find(tokensSeen.begin(), tokensSeen.end(), at), tokensSeen.end());
}

TEST(DevRegistry, RefreshIssuesFreshTokensAndRefusesUnknownOnes) {
  DevRegistry reg(DevRegistry::sampleFixtures());
  json first = deviceLogin(reg);
  auto refreshed =
      postForm(reg.url() + "/auth/oauth2/token", {{"client_id", "velmor-registry-cli"},
                                                  {"grant_type", "refresh_token"},
                                                  {"refresh_token", first["refresh_token"].get<std::string>()}});
  ASSERT_EQ(refreshed.status, 200);
  json second = json::parse(refreshed.body);
  // A refresh must rotate both tokens, and the new access token must itself pass the gateway.
  EXPECT_NE(second["access_token"], first["access_token"]);
  EXPECT_NE(second["refresh_token"], first["refresh_token"]);
  EXPECT_EQ(get(reg.url() + "/gateway/api/v1/skills?enabled=true", second["access_token"]).status, 200);

  auto bad = postForm(
      reg.url() + "/auth/oauth2/token",
      {{"client_id", "velmor-registry-cli"}, {"grant_type", "refresh_token"}, {"refresh_token", "never-issued"}});
  // An unknown refresh token is a 400 with an OAuth-style JSON error body, not a 401.
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(json::parse(bad.body)["error"], "invalid_grant");
  EXPECT_EQ(bad.contentType, "application/json");

  // After revokeTokens even the freshly refreshed access token is refused.
  reg.revokeTokens();
  EXPECT_EQ(get(reg.url() + "/gateway/api/v1/skills?enabled=true", second["access_token"]).status, 401);
}

// access_token_bytes makes every issued access token that long, and the
// gateway accepts the long token as it does the short one.
TEST(DevRegistry, IssuesAccessTokensOfTheLengthAsked) {
  // The knob sets the whole token length, prefix included: 3000 bytes, of which the leading
  // "dev-at-" takes 7.
  DevRegistry reg(DevRegistry::sampleFixtures(), {{"access_token_bytes", 3000}});
  json tokens = deviceLogin(reg);
  std::string at = tokens["access_token"];
  EXPECT_EQ(at.size(), 3000u);
  EXPECT_TRUE(at.starts_with("dev-at-")) << at;
  EXPECT_EQ(get(reg.url() + "/gateway/api/v1/skills?enabled=true", at).status, 200);
  // The same token cut by one byte to 2999 is refused, so the gateway compares the whole token,
  // not a prefix.
  EXPECT_EQ(get(reg.url() + "/gateway/api/v1/skills?enabled=true", at.substr(0, 2999)).status, 401);
  auto issued = reg.issuedTokens();
  EXPECT_NE(std::find(issued.begin(), issued.end(), at), issued.end());

  // Setting a knob to null removes it, and tokens go back to their default length, which is under
  // 100.
  reg.setKnobs({{"access_token_bytes", nullptr}});
  EXPECT_LT(deviceLogin(reg)["access_token"].get<std::string>().size(), 100u);
}

TEST(DevRegistry, ServesSkillsFromFixtureFolders) {
  TempDir dir;
  SkillFixture skill;
  // A space and a slash in the id test percent-decoding: the content request below asks for
  // "id%20with%2Fslash".
  skill.id = "id with/slash";
  skill.name = "tools";
  skill.version = 4;
  skill.body = "# Tools\n";
  skill.files = {{"run.sh", "#!/bin/sh\n", true},
                 {"blob.bin", std::string("\x00\xff\x01", 3), false},
                 {"missing.txt", "x", false}};
  skill.extraMeta = {{"allowedTools", json::array()}, {"unavailable", {{"missing.txt", "too large"}}}};
  writeSkillFixture(dir.path(), skill);
  // The third argument is a static token that the gateway accepts as a bearer without any login.
  DevRegistry reg(dir.path(), json::object(), "static");

  auto skills = json::parse(get(reg.url() + "/gateway/api/v1/skills?enabled=true", "static").body)["skills"];
  ASSERT_EQ(skills.size(), 1u);
  EXPECT_EQ(
      skills[0],
      (json{
          {"id", "id with/slash"}, {"name", "tools"}, {"version", 4}, {"fileCount", 3}, {"createdByRegistry", true}}));

  auto res = get(reg.url() + "/gateway/api/v1/skills/id%20with%2Fslash/content", "static");
  ASSERT_EQ(res.status, 200) << res.body;
  auto content = json::parse(res.body);
  EXPECT_EQ(content["body"], "# Tools\n");
  EXPECT_EQ(content["allowedTools"], json::array());
  auto files = content["files"];
  ASSERT_EQ(files.size(), 3u);
  // Files come back sorted by path, not in the written order: blob.bin, missing.txt, then run.sh.
  EXPECT_EQ(files[0]["relativePath"], "blob.bin");
  // The binary file's three bytes arrive encoded under body and flagged isBinary, while the text
  // file arrives as content.
  EXPECT_EQ(files[0]["body"], "AP8B");
  EXPECT_EQ(files[0]["isBinary"], true);
  EXPECT_EQ(files[1]["relativePath"], "missing.txt");
  EXPECT_EQ(files[1]["available"], false);
  EXPECT_EQ(files[1]["unavailableReason"], "too large");
  EXPECT_EQ(files[2]["content"], "#!/bin/sh\n");
  EXPECT_EQ(files[2]["isExecutable"], true);
  // The per-id content counter is keyed by the decoded id.
  EXPECT_EQ(reg.stats()["content_by_id"]["id with/slash"], 1);
}

TEST(DevRegistry, KnobsChangeAnswersAtRunTime) {
  DevRegistry reg(DevRegistry::sampleFixtures(), json::object(), "static");
  std::string list = reg.url() + "/gateway/api/v1/skills?enabled=true";

  // Forces the list endpoint to answer 503 with the given text as its raw body.
  reg.setKnobs({{"status", {{"list", 503}}}, {"status_body", {{"list", "down for maintenance"}}}});
  auto forced = get(list, "static");
  EXPECT_EQ(forced.status, 503);
  EXPECT_EQ(forced.body, "down for maintenance");

  // Clearing status and marking list as malformed gives a 200 whose body is not JSON; parse with
  // exceptions off returns a discarded value.
  reg.setKnobs({{"status", nullptr}, {"malformed", {"list"}}});
  auto malformed = get(list, "static");
  EXPECT_EQ(malformed.status, 200);
  EXPECT_TRUE(json::parse(malformed.body, nullptr, false).is_discarded());

  // With the device flow disabled, the device code endpoint answers 404.
  reg.setKnobs({{"malformed", nullptr}, {"device_flow_disabled", true}});
  EXPECT_EQ(postForm(reg.url() + "/auth/oauth2/device/code", {{"client_id", "velmor-registry-cli"}}).status, 404);

  // slow_down set to 1 makes the next poll answer slow_down, carrying the interval from
  // slow_down_interval, 7 here.
  reg.setKnobs({{"device_flow_disabled", nullptr}, {"slow_down", 1}, {"slow_down_interval", 7}});
  auto dc = json::parse(postForm(reg.url() + "/auth/oauth2/device/code", {{"client_id", "velmor-registry-cli"}}).body);
  auto poll =
      postForm(reg.url() + "/auth/oauth2/token", {{"client_id", "velmor-registry-cli"},
                                                  {"device_code", dc["device_code"].get<std::string>()},
                                                  {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}});
  EXPECT_EQ(json::parse(poll.body),
            (json{{"error", "slow_down"}, {"error_description", "polling too fast"}, {"interval", 7}}));
}

TEST(DevRegistry, SkillsClientReadsTheSampleFixtures) {
  // 600 ms of latency on every content answer keeps five parallel requests in flight together, so
  // the concurrency peak can reach 5.
  DevRegistry reg(DevRegistry::sampleFixtures(), {{"latency_ms", {{"content", 600}}}}, "static");
  auto client = skills::makeClient(reg.url() + "/gateway", "static", net::SharedClient::instance());
  ASSERT_TRUE(client) << client.error().message();
  auto list = client->listSkills();
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 5u);

  // Five workers at once, as the sync runs them.
  std::vector<std::optional<skills::Content>> contents(list->size());
  std::vector<std::thread> workers;
  for (size_t i = 0; i < list->size(); ++i)
    workers.emplace_back([&, i] {
      auto c = client->getSkillContent((*list)[i].id);
      if (c) contents[i] = std::move(*c);
    });
  for (auto& w : workers) w.join();
  for (size_t i = 0; i < list->size(); ++i) {
    ASSERT_TRUE(contents[i]) << (*list)[i].id;
    EXPECT_EQ(contents[i]->id, (*list)[i].id);
    EXPECT_FALSE(contents[i]->body.empty());
    // The listing's fileCount must match the number of files the content answer actually holds.
    EXPECT_EQ(static_cast<int64_t>(contents[i]->files.size()), (*list)[i].fileCount);
  }
  // A peak of 5 proves the client did not serialize the five requests.
  EXPECT_EQ(reg.stats()["max_concurrent_content"], 5);

  // content_status forces a 500 for the first listed id only; the client reports it as
  // kErrUnexpectedStatus, with the code quoted in the message.
  reg.setKnobs({{"content_status", {{(*list)[0].id, 500}}}});
  auto failed = client->getSkillContent((*list)[0].id);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(core::is(failed.error(), skills::kErrUnexpectedStatus));
  EXPECT_NE(failed.error().message().find("code '500'"), std::string::npos);

  // A token the registry does not accept still builds a client; the 401 shows up only on the first
  // request.
  auto wrongToken = skills::makeClient(reg.url() + "/gateway", "nope", net::SharedClient::instance());
  auto refused = wrongToken->listSkills();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("code '401'"), std::string::npos) << refused.error().message();
}

TEST(DevRegistry, SlowBodyStallsAfterTheHeaders) {
  // The list headers go out at once, then the body stalls for 1500 ms, well past the client's 400
  // ms limit.
  DevRegistry reg(DevRegistry::sampleFixtures(), {{"slow_body_ms", {{"list", 1500}}}}, "static");
  net::SharedClient shortLimit(std::chrono::milliseconds(400));
  auto client = skills::makeClient(reg.url() + "/gateway", "static", shortLimit);
  auto list = client->listSkills();
  ASSERT_FALSE(list);
  // Because the status has already arrived, the stall surfaces as a body read failure ("failed to
  // unmarshal"), not as a status or connect error.
  EXPECT_TRUE(list.error().message().starts_with("failed to unmarshal list_skills response: "))
      << list.error().message();
  // Other endpoints are not slowed.
  auto content = client->getSkillContent("a3f1c2d4-0001-4c1e-9b7a-code-review");
  ASSERT_TRUE(content) << content.error().message();
}

TEST(DevRegistry, OddAnswersReachTheClientAsWritten) {
  TempDir dir;
  SkillFixture skill;
  skill.id = "s1";
  skill.name = "odd";
  skill.body = "# Odd\n";
  writeSkillFixture(dir.path(), skill);
  DevRegistry reg(dir.path(), json::object(), "static");
  auto client = skills::makeClient(reg.url() + "/gateway", "static", net::SharedClient::instance());

  // The list body uses other key casing and has text after the JSON; the client still reads one
  // skill with version 2, and a content body holding only an empty allowedTools still parses.
  reg.setKnobs({{"raw_body", {{"list", R"({"Skills":[{"ID":"s1","version":2}]} trailing)"}}},
                {"content_body", {{"s1", R"({"id":"s1","allowedTools":[]})"}}}});
  auto list = client->listSkills();
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].version, 2);
  auto content = client->getSkillContent("s1");
  ASSERT_TRUE(content) << content.error().message();
  EXPECT_TRUE(content->allowedTools && content->allowedTools->empty());

  reg.setKnobs({{"raw_body", nullptr}, {"content_body", nullptr}});
  // The version written as the string "3" is the wrong type, so the listing fails to unmarshal
  // once the raw body knobs are cleared.
  skill.extraMeta = {{"version", "3"}};
  writeSkillFixture(dir.path(), skill);
  auto wrongType = client->listSkills();
  ASSERT_FALSE(wrongType);
  EXPECT_TRUE(wrongType.error().message().starts_with("failed to unmarshal list_skills response: "))
      << wrongType.error().message();
}

TEST(DevRegistry, GeneratesBenchmarkFixtures) {
  TempDir dir;
  // Runs the registry binary in generate mode to write three fixture skills, then serves them with
  // --preload.
  auto gen = run({VR_DEV_REGISTRY_PATH, "--generate", dir.sub("skills"), "--count", "3"});
  ASSERT_EQ(gen.exitCode, 0) << gen.err;
  // version_offset 4 is added to the served versions; with the generated fixtures the test expects
  // 5 for each.
  DevRegistry reg(dir.sub("skills"), {{"version_offset", 4}}, "static", {"--preload"});
  auto client = skills::makeClient(reg.url() + "/gateway", "static", net::SharedClient::instance());
  auto list = client->listSkills();
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 3u);
  for (const auto& meta : *list) {
    EXPECT_EQ(meta.fileCount, 3);
    EXPECT_EQ(meta.version, 5);
    auto content = client->getSkillContent(meta.id);
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(content->body.size(), 4096u);
    ASSERT_EQ(content->files.size(), 3u);
    int executables = 0, binaries = 0;
    for (const auto& f : content->files) {
      executables += f.isExecutable;
      // A file counts as binary when its body field is filled, since text files arrive under
      // content instead.
      binaries += !f.body.empty();
    }
    EXPECT_EQ(executables, 1);
    EXPECT_EQ(binaries, 1);
  }
}

// --trace appends one line per answer, written whole even when the pool's
// threads answer at once: the connection's port, when the request had been
// read and when the answer had been written (microseconds since the epoch),
// the method, the target and the status. The benchmarks time the sync with it.
TEST(DevRegistry, TraceTimesEveryAnswer) {
  TempDir dir;
  const std::string trace = dir.sub("trace.txt");
  DevRegistry reg(DevRegistry::sampleFixtures(), {{"latency_ms", {{"content", 60}}}}, "static", {"--trace", trace});
  const std::string content = reg.url() + "/gateway/api/v1/skills/a3f1c2d4-0001-4c1e-9b7a-code-review/content";
  // Taken in microseconds since the epoch, the same unit as the trace, so every readAt can be
  // checked against it.
  const long long started =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) threads.emplace_back([&] { EXPECT_EQ(get(content, "static").status, 200); });
  for (auto& t : threads) t.join();
  // The 404 for an unknown skill must be traced too, so the trace holds seven lines: five 200s,
  // this 404 and the list.
  EXPECT_EQ(get(reg.url() + "/gateway/api/v1/skills/no-such-skill/content", "static").status, 404);
  EXPECT_EQ(get(reg.url() + "/gateway/api/v1/skills?enabled=true", "static").status, 200);

  // The line follows the answer out; wait for all seven.
  std::vector<std::string> lines;
  // Retries for up to 500 × 10 ms, about five seconds, re-reading the whole file each time, since
  // a line can land after the client already has its answer.
  for (int tries = 0; tries < 500; ++tries) {
    lines.clear();
    std::istringstream text(readFile(trace));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    if (lines.size() >= 7) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(lines.size(), 7u) << readFile(trace);
  std::map<std::string, int> byTargetAndStatus;
  for (const auto& line : lines) {
    std::istringstream fields(line);
    long port = 0;
    long long readAt = 0, answeredAt = 0;
    std::string method, target, status, rest;
    // Each line holds exactly six whitespace-separated fields; the read into rest must fail, so
    // nothing trails them.
    fields >> port >> readAt >> answeredAt >> method >> target >> status;
    ASSERT_FALSE(fields.fail()) << line;
    EXPECT_FALSE(fields >> rest) << line;
    EXPECT_GT(port, 0) << line;
    EXPECT_EQ(method, "GET") << line;
    EXPECT_LE(started, readAt) << line;
    EXPECT_LE(readAt, answeredAt) << line;
    if (target.ends_with("/content")) {
      // 60 ms of latency is 60,000 µs, and it must fall between the read time and the answer time.
      EXPECT_GE(answeredAt - readAt, 60'000) << "the latency lies in between: " << line;
    }
    ++byTargetAndStatus[target + " " + status];
  }
  EXPECT_EQ(byTargetAndStatus, (std::map<std::string, int>{
                                   {"/gateway/api/v1/skills/a3f1c2d4-0001-4c1e-9b7a-code-review/content 200", 5},
                                   {"/gateway/api/v1/skills/no-such-skill/content 404", 1},
                                   {"/gateway/api/v1/skills?enabled=true 200", 1},
                               }));

  // A trace path whose folder does not exist makes the registry exit 1 with the system's error
  // text rather than serve.
  auto refused =
      run({VR_DEV_REGISTRY_PATH, "--fixtures", DevRegistry::sampleFixtures(), "--trace", dir.sub("missing/trace.txt")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "dev-registry: cannot open " + dir.sub("missing/trace.txt") + ": No such file or directory\n");
}

// --fixtures is required to serve, and the usage line says so (not bracketed
// as an option), both in --help and after the refusal without it.
TEST(DevRegistry, UsageShowsFixturesAsRequired) {
  auto help = run({VR_DEV_REGISTRY_PATH, "--help"});
  EXPECT_EQ(help.exitCode, 0);
  // rfind with position 0 tests a prefix: the usage line must open the help text.
  EXPECT_EQ(help.out.rfind("usage: dev-registry --fixtures DIR [--port N]", 0), 0u) << help.out;
  EXPECT_EQ(help.out.find("[--fixtures"), std::string::npos) << help.out;
  auto without = run({VR_DEV_REGISTRY_PATH, "--port", "0"});
  EXPECT_EQ(without.exitCode, 2);
  // Without --fixtures the exit code is 2, and the full help text follows the one-line refusal on
  // stderr.
  EXPECT_EQ(without.err, "dev-registry: --fixtures is required\n" + help.out);
}

}  // namespace
}  // namespace vr::test

// The dev registry (tools/dev-registry) for tests: started on 127.0.0.1 with a
// port of its own choosing, driven through its control API, stopped when the
// object goes away.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vr::test {

class DevRegistry {
 public:
  // Starts the built dev-registry serving the skill folders of `fixturesDir`
  // (see writeSkillFixture) with the initial `knobs` (docs/dev-registry.md) and,
  // when not empty, a bearer token that the gateway always accepts; `extraArgs`
  // go on its command line (for example "--preload"). Waits for its address;
  // throws std::runtime_error when it cannot be started.
  explicit DevRegistry(const std::string& fixturesDir, const nlohmann::json& knobs = nlohmann::json::object(),
                       const std::string& staticToken = "", const std::vector<std::string>& extraArgs = {});
  ~DevRegistry();
  DevRegistry(const DevRegistry&) = delete;
  DevRegistry& operator=(const DevRegistry&) = delete;

  // "http://127.0.0.1:PORT", without a trailing slash: the Registry base URL
  // (the skills API lies below url() + "/gateway", OAuth below url() + "/auth").
  const std::string& url() const { return url_; }
  int port() const { return port_; }

  // Merges `patch` into the knobs (each member replaces the old value, null
  // removes it); returns the knobs now in force.
  nlohmann::json setKnobs(const nlohmann::json& patch) const;
  // {"requests": {endpoint: n}, "content_by_id": {id: n}, "max_concurrent_content": n};
  // endpoints are device_code, token, list, content.
  nlohmann::json stats() const;
  void resetStats() const;
  // Every device code, access token and refresh token issued so far.
  std::vector<std::string> issuedTokens() const;
  // Makes every access token issued so far unknown to the gateway (401).
  void revokeTokens() const;

  // The sample fixtures of the source tree.
  static std::string sampleFixtures();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string url_;
};

struct FixtureFile {
  std::string relativePath;  // "/"-separated, below the skill's files/ folder
  std::string data;          // bytes; binary data (NUL or invalid UTF-8) is served as Base64
  bool executable = false;
};

struct SkillFixture {
  std::string id;
  std::string name;
  int64_t version = 1;
  bool createdByRegistry = true;
  std::string description;
  std::string body;  // the SKILL.md body (body.md)
  std::vector<FixtureFile> files;
  // Further meta.json members: frontmatter, allowedTools, disableModelInvocation,
  // userInvocable, unavailable ({"path": "reason"}), fileCount. They override
  // the members above, so a test can also send a wrong type ("version": "3").
  nlohmann::json extraMeta = nlohmann::json::object();
  std::string folder;  // folder name; empty: derived from the id
};

// Writes (or replaces) one skill folder in `fixturesDir`. Returns its path.
std::string writeSkillFixture(const std::string& fixturesDir, const SkillFixture& skill);

}  // namespace vr::test

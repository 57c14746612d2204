// The dev registry: a local stand-in for the Registry's OAuth and skills API,
// serving skills from a fixtures folder, with knobs for latency and faults.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace devreg {

struct Skill;

struct Options {
  std::string fixturesDir;
  std::string staticToken;  // always accepted by the gateway when not empty
  nlohmann::json knobs = nlohmann::json::object();
  bool verbose = false;  // one line per request on standard error
  // Open for appending: one timed line per answered request (see docs/dev-registry.md).
  int traceFd = -1;
};

class Registry {
 public:
  explicit Registry(Options opts);

  // Reads every skill once and serves those answers from memory from now on
  // (for benchmarks: later changes to the fixtures are not seen). Returns an
  // error text, empty on success.
  std::string preload();

  // Installs every route on `svr`.
  void mount(httplib::Server& svr);

  // Merges `patch` into the knobs: each top-level member replaces the old one;
  // a null member removes it.
  void mergeKnobs(const nlohmann::json& patch);

 private:
  struct DeviceCode {
    int polls = 0;
    int slowDowns = 0;
  };

  nlohmann::json knob(const std::string& name) const;
  // A knob that is either one number for every endpoint or an object by endpoint.
  long perEndpoint(const std::string& name, const std::string& endpoint) const;
  bool listed(const std::string& name, const std::string& value) const;

  void count(const std::string& endpoint);
  std::string issue(std::set<std::string>& into, const char* prefix);
  bool authorised(const std::string& header);
  // The skill with `id`; false with an empty `err` when there is none.
  bool findSkill(const std::string& id, Skill& out, std::string& err);
  // `body` compressed with gzip, from a cache of the bodies sent before (the
  // same answers go out again and again in benchmarks); null when zlib fails.
  std::shared_ptr<const std::string> gzipped(const std::string& body);

  Options opts_;
  mutable std::mutex mu_;
  nlohmann::json knobs_;
  std::map<std::string, long> requests_;
  std::map<std::string, long> contentById_;
  std::set<std::string> accessTokens_, refreshTokens_;
  std::set<std::string> revokedAccess_;
  std::map<std::string, DeviceCode> deviceCodes_;
  std::vector<std::string> issuedOrder_;
  std::map<std::string, std::string> folderById_;
  // Set by preload(): the listed records and the content bodies by id.
  bool preloaded_ = false;
  std::vector<nlohmann::json> preloadedList_;
  std::map<std::string, std::string> preloadedContent_;
  std::string preloadedListBody_;  // the list answer without a version offset
  std::mutex gzipMu_;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> gzipCache_;
  size_t gzipCacheBytes_ = 0;
  long contentInFlight_ = 0;
  long contentMaxInFlight_ = 0;
};

// Writes `count` generated skills into `dir` (a 4 KB SKILL.md body and three
// supporting files each). Returns an error text, empty on success.
std::string generateFixtures(const std::string& dir, int count);

}  // namespace devreg

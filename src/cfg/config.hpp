// The configuration file ~/.velmor-registry/config.yaml (or config.yml):
// locating, loading and validating it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace vr::cfg {

// "claude", "codex" or "copilot"; empty means no mode configured.
struct SkillsMode {
  std::string value;
  // True for exactly the three mode texts, compared byte for byte.
  bool Valid() const { return value == "claude" || value == "codex" || value == "copilot"; }
  bool empty() const { return value.empty(); }
  bool operator==(const SkillsMode&) const = default;
};

struct Config {
  struct {
    std::string BaseUrl;
    std::string AuthBaseUrl;
  } Registry;
  struct {
    struct {
      std::vector<std::string> SkipIds;
      SkillsMode Mode;
      struct {
        bool Override = false;
      } Link;
    } Skills;
    struct {
      bool FileOnly = false;
    } Credentials;
  } Local;
};

// Loader type the commands hold, so tests can replace it.
using ConfigLoadFunc = std::function<core::Result<Config>(const std::string& registryDir)>;

// Loads and validates the configuration in `registryDir`.
core::Result<Config> Load(const std::string& registryDir);

struct ResolvedConfigPath {
  std::string path;
  bool exists = false;
};
// The file to use: config.yaml if it exists, else config.yml if it exists,
// else a new config.yaml. A look-up error other than "does not exist" is
// returned alongside the path it concerns (error set, path still filled).
struct ResolveConfigPathResult {
  ResolvedConfigPath resolved;
  std::optional<core::Error> error;
};
ResolveConfigPathResult resolveConfigPath(const std::string& registryDir);

// Nothing, or an error whose message is one of the URL rule texts.
core::Status validateBaseUrl(const std::string& url);

// Trimmed, de-duplicated skip ids; "entry %d is empty" for a blank entry.
core::Result<std::vector<std::string>> normalizeSkipIds(const std::vector<std::string>& ids);

}  // namespace vr::cfg

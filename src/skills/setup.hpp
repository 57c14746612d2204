// The set-up of `skills sync`: the settings resolved from the flags, the
// configuration and the home folder, and what it needs to build its token
// provider. Nothing is written and nothing is sent.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/clock.hpp"
#include "auth/token_provider.hpp"
#include "cfg/config.hpp"
#include "cfg/skills_mode.hpp"
#include "core/error.hpp"
#include "core/logger.hpp"
#include "net/base_url.hpp"
#include "net/http.hpp"

namespace vr::skills {

// The settings of a sync, resolved once (resolveSyncSettings) from the
// flags, the configuration and the home folder; the run only reads them.
struct SyncSettings {
  std::string userHomeDir;  // given by the command record
  std::string registryDir;
  cfg::SkillsMode mode = cfg::SkillsMode::Claude;
  bool personalScope = false;
  std::string projectDir;    // the resolved project folder; empty in personal scope
  std::string syncRoot;      // the folder this command owns, locks and marks
  std::string destDir;       // the skills folder: one sub-folder per skill
  net::BaseUrl baseUrl;      // registry.base_url
  net::BaseUrl authBaseUrl;  // registry.auth_base_url
  std::vector<std::string> skipIds;
  bool override = false;  // local.skills.link.override
  bool fileOnly = false;  // local.credentials.file_only
};

// Resolves the settings from the flags (`projectPath`, `modeFlag` as typed,
// `interactive`), the configuration `load` reads from the program folder in
// `userHomeDir`, and whether standard input `isTerminal`.
core::Result<SyncSettings> resolveSyncSettings(const std::string& userHomeDir, const std::string& projectPath,
                                               const std::string& modeFlag, bool interactive,
                                               const cfg::ConfigLoadFunc& load,
                                               const std::function<bool()>& isTerminal);

// `mode` as given on the command line, else the configured one.
core::Result<cfg::SkillsMode> resolveSkillsMode(const std::string& flag,
                                                const std::optional<cfg::SkillsMode>& configured);
// The project folder: trimmed, NUL refused, made absolute and cleaned; the
// home folder (from `homeDir`) when the text is empty.
core::Result<std::string> resolveProjectPath(const std::string& typed,
                                             const std::function<core::Result<std::string>()>& homeDir);
// True when `path` is the home folder, written in any way (lexically equal, or
// the same file-system object).
bool isHomeDir(const std::string& path, const std::string& home);

struct Destinations {
  std::string syncRoot;
  std::string destDir;
};
Destinations destinationsForMode(cfg::SkillsMode mode, const std::string& base);

struct TokenProviderSettings {
  net::BaseUrl authBaseUrl;
  std::vector<std::string> scopes;
  std::string registryDir;
  bool fileOnly = false;
  std::shared_ptr<core::Logger> logger;
  bool storeRefreshed = true;  // false: a stale token is refreshed in memory only
  // What a refresh goes through (null: a refresh fails, no request can be
  // sent); an empty clock, the system's.
  net::HttpClient* http = nullptr;
  auth::Clock clock = {};
};

// Builds the token provider of a sync; does no input or output.
using TokenProviderFactory = std::function<std::shared_ptr<auth::TokenProvider>(const TokenProviderSettings& settings)>;

// The real one: the Registry token resolver over the credential store.
std::shared_ptr<auth::TokenProvider> makeRegistryTokenProvider(const TokenProviderSettings& settings);

}  // namespace vr::skills

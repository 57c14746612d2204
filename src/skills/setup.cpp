// Set-up of `skills sync`: resolving mode, scope and the two folders the run
// works on. Nothing is written and nothing is sent here.
#include "skills/setup.hpp"
#include "auth/resolver.hpp"
#include "core/strings.hpp"
#include "platform/environment.hpp"
#include "platform/links.hpp"
#include "platform/path.hpp"
#include "skills/agents.hpp"
#include "skills/sync.hpp"

namespace vr::skills {

core::Result<cfg::SkillsMode> resolveSkillsMode(const std::string& flag,
                                                const std::optional<cfg::SkillsMode>& configured) {
  if (!flag.empty()) {
    if (auto m = cfg::parseSkillsMode(flag)) return *m;
    return core::fail(core::errorf("invalid --mode {}: must be one of {}", core::quote(flag), cfg::skillsModeList()));
  }
  if (configured) return *configured;
  return core::fail(
      core::Error("no sync mode resolved: pass --mode, or set local.skills.mode via `velmor-registry configure`"));
}

core::Result<std::string> resolveProjectPath(const std::string& typed,
                                             const std::function<core::Result<std::string>()>& homeDir) {
  std::string_view trimmed = core::trimSpace(typed);
  if (trimmed.find('\0') != std::string_view::npos) return core::fail(core::Error("path must not contain a NUL byte"));
  if (!trimmed.empty()) {
    auto abs = platform::absPath(trimmed);
    if (!abs) return core::fail(core::errorf("could not resolve path {}: {}", core::quote(trimmed), abs.error()));
    return abs;
  }
  auto home = homeDir();
  if (!home) return core::fail(core::errorf("could not locate user home directory: {}", home.error()));
  return home;
}

bool isHomeDir(const std::string& path, const std::string& home) {
  if (platform::cleanPath(path) == platform::cleanPath(home)) return true;
  return platform::sameFile(path, home);
}

Destinations destinationsForMode(cfg::SkillsMode mode, const std::string& base) {
  const AgentTarget& agent = agentTarget(mode);
  std::string root = platform::joinPath(base, agent.projectRoot);
  return {root, platform::joinPath(root, agent.skillsFolder)};
}

std::shared_ptr<auth::TokenProvider> makeRegistryTokenProvider(const TokenProviderSettings& s) {
  auto resolver = auth::makeRegistryTokenResolver(s.authBaseUrl, s.scopes, s.registryDir, s.fileOnly, s.logger, s.http);
  resolver->storeRefreshed = s.storeRefreshed;
  if (s.clock.wallNow) resolver->flow.clock = s.clock;
  return resolver;
}

core::Status SyncCommand::afterApply() {
  registryDir = cfg::programDir(userHomeDir);
  auto config = configLoadFunc(registryDir);
  if (!config) return core::fail(core::errorf("failed to load config options: {}", config.error()));

  auto resolved = resolveSkillsMode(modeFlag, config->local.skills.mode);
  if (!resolved) return core::fail(resolved.error());
  mode = *resolved;
  const AgentTarget& agent = agentTarget(mode);
  personalScope = agent.hasPersonalScope() && core::trimSpace(projectPath).empty();

  if (personalScope) {
    syncRoot = destDir = platform::joinPath(registryDir, "skills", cfg::modeText(mode));
  } else {
    auto project = resolveProjectPath(projectPath, [this]() -> core::Result<std::string> { return userHomeDir; });
    if (!project)
      return core::fail(core::errorf("invalid project path {}: {}", core::quote(projectPath), project.error()));
    if (agent.hasPersonalScope() && isHomeDir(*project, userHomeDir))
      return core::fail(core::errorf(
          "{} mode does not support syncing into the user's home directory as a project; omit the path for "
          "personal scope",
          cfg::modeText(mode)));
    projectDir = *project;
    auto dest = destinationsForMode(mode, *project);
    syncRoot = dest.syncRoot;
    destDir = dest.destDir;
  }

  if (personalScope && interactive && !isTerminal())
    return core::fail(
        core::Error("-i/--interactive was passed but stdin is not a terminal; drop the flag or run from an interactive "
                    "terminal"));

  baseUrl = config->registry.baseUrl;
  authBaseUrl = config->registry.authBaseUrl;
  skipIds = config->local.skills.skipIds;
  override = config->local.skills.link.override;
  fileOnly = config->local.credentials.fileOnly;

  // With --json standard output holds the document alone: the resolver's
  // messages go to standard error. A dry run stores no refreshed token. The
  // HTTP client is asked for only now that nothing can fail any more.
  if (httpClient) http = &httpClient();
  tp = newTokenProvider(TokenProviderSettings{authBaseUrl, auth::kDefaultScopes, registryDir, fileOnly,
                                              json ? stderrLogger : logger, !dryRun, http, clock});
  return {};
}

}  // namespace vr::skills

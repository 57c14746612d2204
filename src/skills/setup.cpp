// Set-up of `skills sync`: resolving mode, scope and the two folders the run
// works on, and the token provider. Nothing is written and nothing is sent here.
#include "skills/setup.hpp"
#include "auth/resolver.hpp"
#include "core/strings.hpp"
#include "platform/environment.hpp"
#include "platform/links.hpp"
#include "platform/path.hpp"
#include "skills/agents.hpp"

namespace vr::skills {

// The flag wins over the configuration; a flag that does not parse fails rather than falling back
// to the configured mode, and there is no built-in default.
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
  // The NUL test runs on the trimmed text, before any path call sees it.
  if (trimmed.find('\0') != std::string_view::npos) return core::fail(core::Error("path must not contain a NUL byte"));
  if (!trimmed.empty()) {
    auto abs = platform::absPath(trimmed);
    if (!abs) return core::fail(core::errorf("could not resolve path {}: {}", core::quote(trimmed), abs.error()));
    return abs;
  }
  // An empty (or all-blank) path yields the home folder as `homeDir` returns it, without making it
  // absolute.
  auto home = homeDir();
  if (!home) return core::fail(core::errorf("could not locate user home directory: {}", home.error()));
  return home;
}

bool isHomeDir(const std::string& path, const std::string& home) {
  // The cheap lexical test comes first; the file-system comparison catches the same folder reached
  // through another spelling or a link.
  if (platform::cleanPath(path) == platform::cleanPath(home)) return true;
  return platform::sameFile(path, home);
}

Destinations destinationsForMode(cfg::SkillsMode mode, const std::string& base) {
  const AgentTarget& agent = agentTarget(mode);
  // Both folders hang off `base`: the root is `base` joined with the agent's project root, and the
  // skills folder is that root joined with the agent's skills folder.
  std::string root = platform::joinPath(base, agent.projectRoot);
  return {root, platform::joinPath(root, agent.skillsFolder)};
}

std::shared_ptr<auth::TokenProvider> makeRegistryTokenProvider(const TokenProviderSettings& s) {
  auto resolver = auth::makeRegistryTokenResolver(s.authBaseUrl, s.scopes, s.registryDir, s.fileOnly, s.logger, s.http);
  resolver->storeRefreshed = s.storeRefreshed;
  // The resolver's own clock is replaced only when a wall clock was supplied; an empty clock
  // leaves the resolver's default in place.
  if (s.clock.wallNow) resolver->flow.clock = s.clock;
  return resolver;
}

core::Result<SyncSettings> resolveSyncSettings(const std::string& userHomeDir, const std::string& projectPath,
                                               const std::string& modeFlag, bool interactive,
                                               const cfg::ConfigLoadFunc& load,
                                               const std::function<bool()>& isTerminal) {
  SyncSettings out;
  out.userHomeDir = userHomeDir;
  out.registryDir = cfg::programDir(userHomeDir);
  auto config = load(out.registryDir);
  if (!config) return core::fail(core::errorf("failed to load config options: {}", config.error()));

  auto resolved = resolveSkillsMode(modeFlag, config->local.skills.mode);
  if (!resolved) return core::fail(resolved.error());
  out.mode = *resolved;
  const AgentTarget& agent = agentTarget(out.mode);
  // Personal scope needs both an agent that supports it and a blank project path; a typed path
  // always means project scope.
  out.personalScope = agent.hasPersonalScope() && core::trimSpace(projectPath).empty();

  if (out.personalScope) {
    // In personal scope the root and the skills folder are one folder under the program folder,
    // named after the mode.
    out.syncRoot = out.destDir = platform::joinPath(out.registryDir, "skills", cfg::modeText(out.mode));
  } else {
    // The home callback only matters for an empty path, which reaches here only for agents without
    // personal scope; the project is then the home folder.
    auto project = resolveProjectPath(projectPath, [&]() -> core::Result<std::string> { return userHomeDir; });
    if (!project)
      return core::fail(core::errorf("invalid project path {}: {}", core::quote(projectPath), project.error()));
    // Only agents that have a personal scope refuse the home folder as a project; for them the
    // home folder is reached by omitting the path.
    if (agent.hasPersonalScope() && isHomeDir(*project, userHomeDir))
      return core::fail(core::errorf(
          "{} mode does not support syncing into the user's home directory as a project; omit the path for "
          "personal scope",
          cfg::modeText(out.mode)));
    out.projectDir = *project;
    auto dest = destinationsForMode(out.mode, *project);
    out.syncRoot = dest.syncRoot;
    out.destDir = dest.destDir;
  }

  // This runs after the folders are resolved, so a bad path or mode is reported before a missing
  // terminal.
  if (out.personalScope && interactive && !isTerminal())
    return core::fail(
        core::Error("-i/--interactive was passed but stdin is not a terminal; drop the flag or run from an interactive "
                    "terminal"));

  out.baseUrl = config->registry.baseUrl;
  out.authBaseUrl = config->registry.authBaseUrl;
  out.skipIds = config->local.skills.skipIds;
  out.override = config->local.skills.link.override;
  out.fileOnly = config->local.credentials.fileOnly;
  return out;
}

}  // namespace vr::skills

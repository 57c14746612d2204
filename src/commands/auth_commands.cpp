#include "commands/auth_commands.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/strings.hpp"

#include "platform/browser.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/keyring.hpp"
#include "platform/path.hpp"

namespace vr::auth {

std::string formatScopes(const std::string& scope) {
  std::string out;
  size_t i = 0;
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < scope.size()) {
    while (i < scope.size() && isSpace(scope[i])) ++i;
    size_t start = i;
    while (i < scope.size() && !isSpace(scope[i])) ++i;
    if (i == start) break;
    if (!out.empty()) out += ", ";
    out += '\'';
    out += core::escapeControls(std::string_view(scope).substr(start, i - start));
    out += '\'';
  }
  return out;
}

AuthCommandBase::AuthCommandBase(const commands::Env& env)
    : env_(&env),
      logger(env.out ? std::make_shared<core::Logger>(*env.out) : nullptr),
      stderrLogger(env.err ? std::make_shared<core::Logger>(*env.err) : nullptr) {}

core::Status AuthCommandBase::beforeReset() {
  auto home = commands::requireHome(*env_);
  if (!home) return core::fail(home.error());
  userHomeDir = *home;
  return {};
}

core::Result<cfg::Config> AuthCommandBase::loadAndBuild() {
  registryDir = commands::programDir(userHomeDir);
  auto config = env_->loadConfig(registryDir);
  if (!config) return core::fail(core::errorf("failed to load config options: {}", config.error()));
  resolver = NewRegistryTokenResolver(config->Registry.AuthBaseUrl, kDefaultScopes, registryDir,
                                      config->Local.Credentials.FileOnly, logger);
  resolver->flow.in = env_->in;
  resolver->flow.out = env_->out;
  if (env_->http) resolver->flow.http = &env_->http();
  if (env_->clock.wallNow) resolver->flow.clock = env_->clock;
  if (env_->openBrowser) resolver->browserOpener = env_->openBrowser;
  return config;
}

core::Status LoginCommand::afterApply(const cli::Vars&) {
  auto config = loadAndBuild();
  if (!config) return core::fail(config.error());
  authBaseUrl = config->Registry.AuthBaseUrl;
  return {};
}

std::string fileOnlyHint(const std::string& configPath, const std::string& credentialsPath) {
  return fmt::format(
      "No keyring can be used on this machine (no desktop session, or a login over SSH). To keep the tokens in "
      "{} (readable by you only) instead, add these lines to {} (inside its `local:` section if it has one), then "
      "run `velmor-registry auth login` again:\n"
      "\n"
      "local:\n"
      "    credentials:\n"
      "        file_only: true\n"
      "\n",
      credentialsPath, configPath);
}

core::Status LoginCommand::run() {
  if (auto tokens = resolver->Login(); !tokens) {
    if (core::is(tokens.error(), platform::ErrKeyringUnavailable) && stderrLogger)
      stderrLogger->print(fileOnlyHint(cfg::resolveConfigPath(registryDir).resolved.path,
                                       platform::joinPath(registryDir, "credentials.json")));
    return core::fail(core::errorf("failed to log in to the Registry: {}", tokens.error()));
  }
  logger->print("✓ Logged in");
  return {};
}

core::Status StatusCommand::afterApply(const cli::Vars&) {
  auto config = loadAndBuild();
  if (!config) return core::fail(config.error());
  baseUrl = config->Registry.BaseUrl;
  authBaseUrl = config->Registry.AuthBaseUrl;
  return {};
}

core::Status StatusCommand::run() {
  if (Json) {
    using json = nlohmann::ordered_json;
    json doc = json::object();
    doc["baseUrl"] = baseUrl.text();
    auto status = resolver->Status();
    doc["loggedIn"] = status ? json(status->loggedIn) : json(nullptr);
    doc["credentialsLocation"] = status && status->loggedIn ? json(resolver->CredentialsLocation()) : json(nullptr);
    json scopes = json::array();
    if (status && status->loggedIn) {
      // The scopes formatScopes shows, split at runs of white space.
      std::string scope;
      for (char c : status->tokens.Scope + " ") {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
          if (!scope.empty()) scopes.push_back(std::exchange(scope, std::string()));
        } else {
          scope += c;
        }
      }
    }
    doc["scopes"] = std::move(scopes);
    core::Status result;
    if (!status)
      result = core::fail(core::errorf("failed to check Registry authentication status: {}", status.error()));
    doc["errors"] = result ? json::array() : json::array({result.error().message()});
    logger->print(doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
    if (status && !status->loggedIn) return core::fail(core::Error(commands::ErrQuietExit));
    return result;
  }
  logger->print(baseUrl.text());
  auto status = resolver->Status();
  if (!status) return core::fail(core::errorf("failed to check Registry authentication status: {}", status.error()));
  if (!status->loggedIn) {
    logger->print("✗ Not logged in. Run `velmor-registry auth login` to authenticate.");
    return core::fail(core::Error(commands::ErrQuietExit));
  }
  logger->printf("✓ Logged in ({})\n", resolver->CredentialsLocation());
  logger->printf("- Token scopes: {}\n", formatScopes(status->tokens.Scope));
  return {};
}

core::Status LogoutCommand::afterApply(const cli::Vars&) {
  auto config = loadAndBuild();
  if (!config) return core::fail(config.error());
  baseUrl = config->Registry.BaseUrl;
  return {};
}

core::Status LogoutCommand::run() {
  auto st = resolver->Logout();
  if (!st && core::is(st.error(), ErrNotLoggedIn)) {
    logger->printf("✗ Not logged in to {}. Run `velmor-registry auth login` to authenticate.\n", baseUrl.text());
    return core::fail(core::Error(commands::ErrQuietExit));
  }
  if (!st) return core::fail(core::errorf("failed to log out of the Registry: {}", st.error()));
  logger->printf("✓ Logged out of {}\n", baseUrl.text());
  return {};
}

}  // namespace vr::auth

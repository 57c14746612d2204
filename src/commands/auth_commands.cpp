/*
 * Implements the three auth commands on a shared base. beforeReset fills userHomeDir, each
 * afterApply calls loadAndBuild to load the configuration and construct the resolver, and run()
 * uses that resolver and prints through the standard-output logger. The resolver exists only after
 * afterApply succeeds, so run() depends on that order. Status and logout turn a not-logged-in
 * state into the quiet-exit error, and login adds a file-only hint on standard error when no
 * keyring can be used.
 */
#include "commands/auth_commands.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/strings.hpp"

#include "platform/browser.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/keyring.hpp"
#include "platform/path.hpp"

namespace vr::commands {

std::string formatScopes(const std::string& scope) {
  std::string out;
  size_t i = 0;
  // These are the same six characters that isspace accepts in the C locale, tested directly so
  // that no locale setting changes the split.
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < scope.size()) {
    while (i < scope.size() && isSpace(scope[i])) ++i;
    size_t start = i;
    while (i < scope.size() && !isSpace(scope[i])) ++i;
    // This is reached only when the rest of the text is white space, so trailing blanks end the
    // loop instead of adding an empty ''.
    if (i == start) break;
    if (!out.empty()) out += ", ";
    out += '\'';
    // Each scope has its control characters escaped before printing. For example, " read  write "
    // gives 'read', 'write'.
    out += core::escapeControls(std::string_view(scope).substr(start, i - start));
    out += '\'';
  }
  return out;
}

// A null stream in the Env leaves the matching logger null.
AuthCommandBase::AuthCommandBase(const Env& env)
    : env_(&env),
      logger_(env.out ? std::make_shared<core::Logger>(*env.out) : nullptr),
      stderrLogger_(env.err ? std::make_shared<core::Logger>(*env.err) : nullptr) {}

core::Status AuthCommandBase::beforeReset() { return lookUpHome(*env_, userHomeDir); }

core::Result<cfg::Config> AuthCommandBase::loadAndBuild() {
  // Set first because both the configuration loader and the resolver are given this folder.
  registryDir = cfg::programDir(userHomeDir);
  auto config = env_->loadConfig(registryDir);
  if (!config) return core::fail(core::errorf("failed to load config options: {}", config.error()));
  // The HTTP client is requested only here, and only when the Env has a factory for it; otherwise
  // the resolver gets null.
  resolver = auth::makeRegistryTokenResolver(config->registry.authBaseUrl, auth::kDefaultScopes, registryDir,
                                             config->local.credentials.fileOnly, logger_,
                                             env_->http ? &env_->http() : nullptr);
  // Device-flow prompts use the Env's streams. The clock and browser opener are replaced only when
  // the Env provides them, so otherwise the resolver keeps what it was built with.
  resolver->flow.in = env_->in;
  resolver->flow.out = env_->out;
  if (env_->clock.wallNow) resolver->flow.clock = env_->clock;
  if (env_->openBrowser) resolver->browserOpener = env_->openBrowser;
  return config;
}

core::Status LoginCommand::afterApply(const cli::Vars&) {
  auto config = loadAndBuild();
  if (!config) return core::fail(config.error());
  authBaseUrl = config->registry.authBaseUrl;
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
  // The hint is printed on standard error only for the keyring-unavailable identity. It comes
  // before the error line that is written from the returned failure.
  if (auto tokens = resolver->login(); !tokens) {
    if (core::is(tokens.error(), platform::kErrKeyringUnavailable) && stderrLogger_)
      stderrLogger_->print(fileOnlyHint(cfg::resolveConfigPath(registryDir).resolved.path,
                                        platform::joinPath(registryDir, "credentials.json")));
    return core::fail(core::errorf("failed to log in to the Registry: {}", tokens.error()));
  }
  logger_->print("✓ Logged in");
  return {};
}

core::Status StatusCommand::afterApply(const cli::Vars&) {
  auto config = loadAndBuild();
  if (!config) return core::fail(config.error());
  baseUrl = config->registry.baseUrl;
  authBaseUrl = config->registry.authBaseUrl;
  return {};
}

core::Status StatusCommand::run() {
  if (json) {
    using Json = nlohmann::ordered_json;
    // ordered_json keeps insertion order, so the keys print in this order. When the status check
    // fails, loggedIn and credentialsLocation are null rather than false.
    Json doc = Json::object();
    doc["baseUrl"] = baseUrl.text();
    auto status = resolver->status();
    doc["loggedIn"] = status ? Json(status->loggedIn) : Json(nullptr);
    doc["credentialsLocation"] = status && status->loggedIn ? Json(resolver->credentialsLocation()) : Json(nullptr);
    Json scopes = Json::array();
    if (status && status->loggedIn) {
      // The scopes formatScopes shows, split at runs of white space.
      std::string scope;
      // The appended space flushes the last scope, so "read write" yields ["read","write"], the
      // same split as formatScopes, with no empty entries.
      for (char c : status->tokens.scope + " ") {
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
    // errors holds at most one message: the same text the returned failure carries, so the
    // document is complete even when run() fails.
    doc["errors"] = result ? Json::array() : Json::array({result.error().message()});
    // The replace handler substitutes invalid UTF-8 instead of throwing, and the control escaping
    // is applied to the whole dumped text.
    logger_->print(core::escapeJsonControls(doc.dump(2, ' ', false, Json::error_handler_t::replace)) + "\n");
    // The document is always printed first. Not being logged in then ends with status 1 through
    // the quiet identity, so no error line follows the JSON.
    if (status && !status->loggedIn) return core::fail(core::Error(commands::kErrQuietExit));
    return result;
  }
  // In text mode the base URL is printed before the resolver is asked, so it appears even when the
  // status check fails.
  logger_->print(core::escapeControls(baseUrl.text()));
  auto status = resolver->status();
  if (!status) return core::fail(core::errorf("failed to check Registry authentication status: {}", status.error()));
  if (!status->loggedIn) {
    logger_->print("✗ Not logged in. Run `velmor-registry auth login` to authenticate.");
    return core::fail(core::Error(commands::kErrQuietExit));
  }
  logger_->printf("✓ Logged in ({})\n", core::escapeControls(resolver->credentialsLocation()));
  logger_->printf("- Token scopes: {}\n", formatScopes(status->tokens.scope));
  return {};
}

core::Status LogoutCommand::afterApply(const cli::Vars&) {
  auto config = loadAndBuild();
  if (!config) return core::fail(config.error());
  baseUrl = config->registry.baseUrl;
  return {};
}

core::Status LogoutCommand::run() {
  auto st = resolver->logout();
  // Only the not-logged-in identity gets the quiet exit; any other failure is wrapped and reported
  // as an error line.
  if (!st && core::is(st.error(), auth::kErrNotLoggedIn)) {
    logger_->printf("✗ Not logged in to {}. Run `velmor-registry auth login` to authenticate.\n",
                    core::escapeControls(baseUrl.text()));
    return core::fail(core::Error(commands::kErrQuietExit));
  }
  if (!st) return core::fail(core::errorf("failed to log out of the Registry: {}", st.error()));
  logger_->printf("✓ Logged out of {}\n", core::escapeControls(baseUrl.text()));
  return {};
}

}  // namespace vr::commands

/*
 * Runs auth login, auth status and auth logout over a shared base. beforeReset fills the defaults:
 * home folder, config loader, loggers on the standard streams, input and browser opener.
 * afterApply calls loadAndBuild, which reads the configuration and builds the token resolver from
 * it. run then works only through that resolver. The three steps must run in that order. Status
 * and logout end the process with status 1 through exitFunc when nobody is logged in.
 */
#include "auth/commands.hpp"

#include <iostream>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/exit.hpp"
#include "core/strings.hpp"

#include "platform/browser.hpp"
#include "platform/environment.hpp"
#include "platform/path.hpp"
#include "platform/keyring.hpp"

namespace vr::auth {

// Splits at runs of white space and quotes each scope. For example "read  write\n" gives 'read',
// 'write'. An empty or all-blank scope gives an empty string.
std::string formatScopes(const std::string& scope) {
  std::string out;
  size_t i = 0;
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < scope.size()) {
    while (i < scope.size() && isSpace(scope[i])) ++i;
    size_t start = i;
    while (i < scope.size() && !isSpace(scope[i])) ++i;
    // Reached only when trailing white space ran to the end of the string.
    if (i == start) break;
    if (!out.empty()) out += ", ";
    out += '\'';
    out += core::escapeControls(std::string_view(scope).substr(start, i - start));
    out += '\'';
  }
  return out;
}

// Fails only when no home folder can be found. Every field set here is read later by loadAndBuild,
// so this must run first.
core::Status AuthCommandBase::beforeReset() {
  auto home = platform::homeDir();
  if (!home) return core::fail(core::errorf("could not locate user home directory: {}", home.error()));
  userHomeDir = *home;
  configLoadFunc = cfg::Load;
  logger = std::make_shared<core::Logger>(std::cout);
  stderrLogger = std::make_shared<core::Logger>(std::cerr);
  in = &std::cin;
  out = &std::cout;
  browserOpener = platform::openBrowser;
  return {};
}

// The configuration comes from <home>/.velmor-registry. The resolver gets the auth base URL, the
// default scopes and the file_only setting from it.
core::Result<cfg::Config> AuthCommandBase::loadAndBuild() {
  registryDir = platform::joinPath(userHomeDir, ".velmor-registry");
  auto config = configLoadFunc(registryDir);
  if (!config) return core::fail(core::errorf("failed to load config options: {}", config.error()));
  resolver = NewRegistryTokenResolver(config->Registry.AuthBaseUrl, kDefaultScopes, registryDir,
                                      config->Local.Credentials.FileOnly, logger);
  // The base's input, output and browser opener replace the resolver's own only when they are set.
  if (in) resolver->flow.in = in;
  if (out) resolver->flow.out = out;
  if (browserOpener) resolver->browserOpener = browserOpener;
  return config;
}

core::Status LoginCommand::afterApply(const cli::Vars&) {
  auto config = loadAndBuild();
  if (!config) return core::fail(config.error());
  authBaseUrl = config->Registry.AuthBaseUrl;
  return {};
}

// The hint goes to the standard error logger only when login fails because no keyring is
// available.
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

core::Status StatusCommand::beforeReset() {
  if (auto st = AuthCommandBase::beforeReset(); !st) return st;
  exitFunc = cli::exitProcess;
  return {};
}

core::Status StatusCommand::afterApply(const cli::Vars&) {
  auto config = loadAndBuild();
  if (!config) return core::fail(config.error());
  baseUrl = config->Registry.BaseUrl;
  authBaseUrl = config->Registry.AuthBaseUrl;
  return {};
}

// With --json, one document is printed even when the status check fails. In that case loggedIn and
// credentialsLocation are null, scopes is empty and errors holds the message.
core::Status StatusCommand::run() {
  if (Json) {
    using json = nlohmann::ordered_json;
    json doc = json::object();
    doc["baseUrl"] = baseUrl;
    auto status = resolver->Status();
    doc["loggedIn"] = status ? json(status->loggedIn) : json(nullptr);
    doc["credentialsLocation"] = status && status->loggedIn ? json(resolver->CredentialsLocation()) : json(nullptr);
    json scopes = json::array();
    if (status && status->loggedIn) {
      // The scopes formatScopes shows, split at runs of white space.
      std::string scope;
      // The appended space ends the last scope, so "a b" gives ["a","b"], and "" or all blanks
      // give [].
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
    // Not logged in still ends with status 1, after the document has been printed.
    if (status && !status->loggedIn) exitFunc(1);
    return result;
  }
  // The text form prints the base URL before the status check, so it appears even when the check
  // fails.
  logger->print(baseUrl);
  auto status = resolver->Status();
  if (!status) return core::fail(core::errorf("failed to check Registry authentication status: {}", status.error()));
  if (!status->loggedIn) {
    logger->print("✗ Not logged in. Run `velmor-registry auth login` to authenticate.");
    exitFunc(1);
    return {};
  }
  logger->printf("✓ Logged in ({})\n", resolver->CredentialsLocation());
  logger->printf("- Token scopes: {}\n", formatScopes(status->tokens.Scope));
  return {};
}

core::Status LogoutCommand::beforeReset() {
  if (auto st = AuthCommandBase::beforeReset(); !st) return st;
  exitFunc = cli::exitProcess;
  return {};
}

core::Status LogoutCommand::afterApply(const cli::Vars&) {
  auto config = loadAndBuild();
  if (!config) return core::fail(config.error());
  baseUrl = config->Registry.BaseUrl;
  return {};
}

// Logging out while not logged in is not an error line: a message goes to standard output and the
// status is 1.
core::Status LogoutCommand::run() {
  auto st = resolver->Logout();
  if (!st && core::is(st.error(), ErrNotLoggedIn)) {
    logger->printf("✗ Not logged in to {}. Run `velmor-registry auth login` to authenticate.\n", baseUrl);
    exitFunc(1);
    return {};
  }
  if (!st) return core::fail(core::errorf("failed to log out of the Registry: {}", st.error()));
  logger->printf("✓ Logged out of {}\n", baseUrl);
  return {};
}

}  // namespace vr::auth

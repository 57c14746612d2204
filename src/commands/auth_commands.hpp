// `auth login`, `auth status`, `auth logout`: load the configuration, build a
// token resolver for the Registry's authentication base URL, call one
// resolver operation and print one or two lines. No token is ever printed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "auth/resolver.hpp"
#include "cfg/config.hpp"
#include "cli/command.hpp"
#include "commands/env.hpp"
#include "core/logger.hpp"
#include "net/base_url.hpp"

namespace vr::commands {

// Scopes split at runs of white space, each in single quotes, joined with
// ", "; an empty scope string gives "".
std::string formatScopes(const std::string& scope);

// How to keep tokens in the credentials file when no keyring can be used:
// the config file to edit and the YAML to paste into it, as `configure`
// would write it (four-space indentation).
std::string fileOnlyHint(const std::string& configPath, const std::string& credentialsPath);

// What the three commands share: the folders and the resolver, built from
// the Env (its loader, standard streams, HTTP client, clock and browser opener).
class AuthCommandBase : public cli::Command {
 public:
  explicit AuthCommandBase(const Env& env);

  // Home folder ("could not locate user home directory: %s").
  core::Status beforeReset() override;

  std::string userHomeDir;
  std::string registryDir;
  std::unique_ptr<auth::RegistryTokenResolver> resolver;

 protected:
  // registryDir, configuration ("failed to load config options: %s") and the
  // resolver for registry.auth_base_url.
  core::Result<cfg::Config> loadAndBuild();

  const Env* env_;
  std::shared_ptr<core::Logger> logger_;        // standard output
  std::shared_ptr<core::Logger> stderrLogger_;  // standard error: hints before an error line
};

// `auth login`: "✓ Logged in" once the resolver's Login succeeds.
class LoginCommand : public AuthCommandBase {
 public:
  using AuthCommandBase::AuthCommandBase;
  core::Status afterApply(const cli::Vars& vars) override;
  // "failed to log in to the Registry: %s" on failure, also when the new
  // tokens could not be stored. When no keyring can be used at all, the
  // lines to add to the config file (fileOnlyHint) go to standard error first.
  core::Status run() override;

  net::BaseUrl authBaseUrl;
};

// `auth status`: the base URL, then the login state; exit status 1 when not
// logged in (run() fails with commands::kErrQuietExit).
class StatusCommand : public AuthCommandBase {
 public:
  using AuthCommandBase::AuthCommandBase;
  core::Status afterApply(const cli::Vars& vars) override;
  // "failed to check Registry authentication status: %s" when the store fails.
  // With Json: one document {"baseUrl", "loggedIn", "credentialsLocation",
  // "scopes", "errors"} instead of the lines (printed before the error or the
  // quiet exit), never a token.
  core::Status run() override;

  bool json = false;  // --json
  net::BaseUrl baseUrl;
  net::BaseUrl authBaseUrl;
};

// `auth logout`: deletes the stored entry; exit status 1 when none existed
// (run() fails with commands::kErrQuietExit).
class LogoutCommand : public AuthCommandBase {
 public:
  using AuthCommandBase::AuthCommandBase;
  core::Status afterApply(const cli::Vars& vars) override;
  // "failed to log out of the Registry: %s" when deletion fails.
  core::Status run() override;

  net::BaseUrl baseUrl;
};

}  // namespace vr::commands

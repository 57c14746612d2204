// `update [--check]`: replaces the running executable with the newest
// release of the program, or with --check only reports whether one exists.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "commands/env.hpp"
#include "platform/lock.hpp"
#include "update/github.hpp"
#include "update/updater.hpp"

namespace vr::commands {

inline constexpr std::string_view kRepoOwner = "ostrelle-llc";
inline constexpr std::string_view kRepoName = "velmor-registry-cli";
inline constexpr std::string_view kLockName = "update";
// How a development build is replaced by the newest source build.
inline constexpr std::string_view kSourceInstallCommand =
    "git clone https://github.com/ostrelle-llc/velmor-registry-cli && cd velmor-registry-cli && "
    "cmake --preset release && cmake --build --preset release && cmake --install build/release";

// The Debian package our releases ship (velmor-registry_<version>_<arch>.deb).
inline constexpr std::string_view kDebianPackage = "velmor-registry";

class UpdateCommand : public cli::Command {
 public:
  explicit UpdateCommand(const Env& env) : env_(&env) {}

  bool check = false;

  std::shared_ptr<update::Updater> updater;
  std::string currentVersion;
  std::string registryDir;

  // Releases the update lock; tests make it fail.
  std::function<core::Status(platform::LockHandle&)> unlockFunc = [](platform::LockHandle& h) { return h.unlock(); };

  // The GitHub API the release source talks to; beforeReset reads it, so a
  // test sets it first.
  std::string apiBaseUrl = std::string(update::kGitHubApiBase);

  // The registry folder ("could not locate user home directory: %s"), and
  // the release source and updater, with the Env's GitHub token (when not
  // empty, the bearer token for the API) and fetcher. The running executable
  // is the Env's.
  core::Status beforeReset() override;
  // Stores the parser variable "version" as the current version.
  core::Status afterApply(const cli::Vars& vars) override;
  core::Status run() override;

 private:
  core::Status installRelease(const update::Release& release, const std::string& exePath);
  const Env* env_;
};

// True when `path` (backslashes read as "/", letter case ignored) contains
// "/cellar/", "/homebrew/" or "/linuxbrew/".
bool isHomebrewPath(std::string_view path);
// True when `path` (same normalisation) contains "/winget/packages/".
bool isWingetPath(std::string_view path);

// How to upgrade a program that the Debian package `package` installed:
// `sudo apt install --only-upgrade <package>` for a package of another
// origin; for ours, downloading the release's .deb and installing it with apt
// (of `version` and release `tag` when known, else of the latest release).
std::string aptUpgradeHint(std::string_view package, std::string_view version, std::string_view tag);

}  // namespace vr::commands

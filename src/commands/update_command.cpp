/*
 * Decides whether and how the running executable can replace itself with the newest release.
 * beforeReset builds the updater from a GitHub release source, and afterApply records the current
 * version. run refuses dev builds, unparsable versions and executables owned by Homebrew, winget
 * or a Debian package, then compares the latest release with the current version. Only a newer
 * release without --check reaches installRelease, which holds the update lock in the registry
 * folder around the updater call; with --check, run only reports, with an apt hint for a
 * Debian-owned executable.
 */
#include "commands/update_command.hpp"

#include <fmt/format.h>

#include "core/strings.hpp"
#include "platform/environment.hpp"
#include "platform/exe.hpp"
#include "platform/path.hpp"
#include "update/dpkg.hpp"

namespace vr::commands {

namespace {

// For example, C:\Tools\WinGet\Packages\vr.exe becomes c:/tools/winget/packages/vr.exe, which
// isWingetPath then matches.
std::string normalisedPath(std::string_view path) {
  std::string s(path);
  for (char& c : s)
    if (c == '\\') c = '/';
  return core::toLowerAscii(s);
}

}  // namespace

// The markers carry slashes on both sides, so a folder named homebrew-tools does not match, but
// any path component named exactly cellar, homebrew or linuxbrew does.
bool isHomebrewPath(std::string_view path) {
  std::string s = normalisedPath(path);
  return s.find("/cellar/") != std::string::npos || s.find("/homebrew/") != std::string::npos ||
         s.find("/linuxbrew/") != std::string::npos;
}

bool isWingetPath(std::string_view path) { return normalisedPath(path).find("/winget/packages/") != std::string::npos; }

std::string aptUpgradeHint(std::string_view package, std::string_view version, std::string_view tag) {
  // A package of another origin is upgraded by name through apt; only our own package gets the
  // download-and-install form.
  if (package != kDebianPackage) return fmt::format("sudo apt install --only-upgrade {}", package);
  // An empty version leaves the placeholder <version> in the file name, and the architecture is
  // the build's: version 1.4.0 gives <package>_1.4.0_<arch>.deb.
  const std::string deb =
      fmt::format("{}_{}_{}.deb", kDebianPackage, version.empty() ? "<version>" : version, platform::buildArch());
  // An empty tag points at the latest release page, otherwise at tag/<tag>.
  const std::string page = fmt::format("https://github.com/{}/{}/releases/{}", kRepoOwner, kRepoName,
                                       tag.empty() ? std::string("latest") : "tag/" + std::string(tag));
  return fmt::format("download {} from {} and run sudo apt install ./{}", deb, page, deb);
}

// Runs before the parser applies flags, so apiBaseUrl must already hold its final value; a failing
// home lookup or source creation stops the command.
core::Status UpdateCommand::beforeReset() {
  std::string home;
  if (auto st = lookUpHome(*env_, home); !st) return st;
  registryDir = cfg::programDir(home);

  update::SourceConfig config;
  config.apiBaseUrl = apiBaseUrl;
  // Without a token function the source gets no token.
  if (env_->githubToken) config.token = env_->githubToken();
  config.fetcher = env_->releaseFetcher;
  auto source = update::GitHubSource::create(std::move(config));
  if (!source)
    return core::fail(core::errorf("could not initialize GitHub release source: {}", source.error().message()));
  updater = std::make_shared<update::GitHubUpdater>(std::move(*source), update::ChecksumValidator{});
  return {};
}

core::Status UpdateCommand::afterApply(const cli::Vars& vars) {
  // Without a "version" variable, currentVersion stays as it was.
  if (auto it = vars.find("version"); it != vars.end()) currentVersion = it->second;
  return {};
}

core::Status UpdateCommand::run() {
  core::Logger logger(*env_->out);
  // The refusals come in a fixed order: dev build, unparsable version, unresolved executable path,
  // then Homebrew, winget and Debian ownership.
  if (currentVersion == "dev")
    return core::fail(core::errorf("cannot self-update a dev build; reinstall with {}, or install a release binary",
                                   kSourceInstallCommand));
  auto current = update::parseVersion(currentVersion);
  if (!current)
    return core::fail(core::errorf("cannot self-update with invalid version {}; reinstall a tagged release: {}",
                                   core::quote(currentVersion), current.error().message()));

  auto exePath = env_->executablePath();
  if (!exePath)
    return core::fail(core::errorf("could not resolve the running executable: {}", exePath.error().message()));
  if (isHomebrewPath(*exePath))
    return core::fail(core::errorf("this executable is managed by Homebrew; run brew upgrade velmor-registry"));
  if (isWingetPath(*exePath))
    return core::fail(
        core::errorf("this executable is managed by winget; run winget upgrade Ostrelle.VelmorRegistryCLI"));
  // A Debian package's file is dpkg's to replace: `update` refuses, `--check`
  // says how to upgrade with apt. Empty: no package installed it.
  const std::string package = core::escapeControls(update::debianPackageOwning(env_->dpkgRoot, *exePath).value_or(""));
  // Without --check, a Debian-owned executable is refused before any release lookup; with --check
  // the run goes on, so the hint can name the newest version.
  if (!package.empty() && !check)
    return core::fail(core::errorf("this executable belongs to the Debian package {}; upgrade it with apt: {}", package,
                                   aptUpgradeHint(package, "", "")));

  update::Repository repo{std::string(kRepoOwner), std::string(kRepoName)};
  // detectLatest can come back empty in two ways, as an error or as success with no release, and
  // each gets its own message.
  auto latest = updater->detectLatest(repo);
  if (!latest) return core::fail(core::errorf("could not check for a CLI release: {}", latest.error().message()));
  const std::optional<update::Release>& found = *latest;
  if (!found) return core::fail(core::errorf("no compatible CLI release found in {}/{}", kRepoOwner, kRepoName));
  const update::Release& release = *found;

  std::string currentText = current->text();
  // The comparison uses the parsed version's text, not the raw variable value.
  if (release.equals(currentText)) {
    logger.printf("velmor-registry {} is already up to date.\n", currentVersion);
    return {};
  }
  // An older release never replaces a newer build; both this case and the equal case return
  // success.
  if (release.lessThan(currentText)) {
    logger.printf("Current version {} is newer than release {}; no downgrade performed.\n", currentVersion,
                  release.versionText());
    return {};
  }
  // Here the hint carries the release's version and escaped tag, so for our package release 1.5.0
  // yields <package>_1.5.0_<arch>.deb and its tag page.
  if (check && !package.empty()) {
    logger.printf(
        "velmor-registry {} is available (current: {}). This executable belongs to the Debian package {}; upgrade "
        "it with apt: {}\n",
        release.versionText(), currentVersion, package,
        aptUpgradeHint(package, release.versionText(), core::escapeControls(release.tag)));
    return {};
  }
  if (check) {
    logger.printf("velmor-registry {} is available (current: {}). Run velmor-registry update to install it.\n",
                  release.versionText(), currentVersion);
    return {};
  }
  // Reached only with a newer release, no --check and no owning package manager detected.
  return installRelease(release, *exePath);
}

core::Status UpdateCommand::installRelease(const update::Release& release, const std::string& exePath) {
  // kErrLockInUse survives wrapping, so is() still recognises a busy lock and the user gets a
  // wait-and-retry message instead of the raw error.
  auto lock = platform::acquire(registryDir, std::string(kLockName), exePath);
  if (!lock) {
    if (core::is(lock.error(), platform::kErrLockInUse))
      return core::fail(core::errorf(
          "another update is already in progress for {}; wait for it to finish and try again", core::quote(exePath)));
    return core::fail(
        core::errorf("could not acquire update lock for {}: {}", core::quote(exePath), lock.error().message()));
  }

  core::Logger logger(*env_->out);
  core::Status result;
  // Failures are stored in result rather than returned, so the unlock below always runs; wrapf
  // keeps the cause's identities and system error, and a permission error adds the directory hint.
  if (auto st = updater->updateTo(release, exePath); !st) {
    if (core::isPermission(st.error()))
      result = core::fail(core::wrapf(st.error(), "could not update {} (check write permissions on its directory): {}",
                                      core::quote(exePath), st.error().message()));
    else
      result =
          core::fail(core::wrapf(st.error(), "could not update {}: {}", core::quote(exePath), st.error().message()));
  } else {
    logger.printf("Updated velmor-registry to {}.\n", release.versionText());
  }

  // A failed unlock is only reported on standard error and never changes the returned status.
  if (auto st = unlockFunc(**lock); !st)
    core::Logger(*env_->err)
        .printf("Could not release update lock for {}: {}\n", core::quote(exePath), st.error().message());
  return result;
}

}  // namespace vr::commands

/*
 * Finds the newest release that fits this build and installs it over an executable. detectLatest
 * asks source_ for the repository's releases and passes them, with this build's os, its
 * architecture candidates and the validator's checksum asset name, to selectRelease. updateTo then
 * uses the chosen Release. It downloads the asset and the checksum file, verifies the asset
 * against the checksums, extracts the executable in memory, and only then calls replaceExecutable
 * with ops. The Release comparisons parse the other version text first.
 */
#include "update/updater.hpp"

#include "core/strings.hpp"
#include "platform/exe.hpp"
#include "platform/path.hpp"
#include "update/checksum.hpp"
#include "update/unpack.hpp"

namespace vr::update {

// A text that does not parse as a version makes this false, and lessThan false as well.
bool Release::equals(std::string_view other) const {
  auto v = parseVersion(other);
  return v && compareVersions(version, *v) == 0;
}

bool Release::lessThan(std::string_view other) const {
  auto v = parseVersion(other);
  return v && compareVersions(version, *v) < 0;
}

core::Status ChecksumValidator::validate(std::string_view checksumFile, std::string_view name,
                                         std::string_view data) const {
  return verifyChecksum(checksumFile, name, data);
}

core::Result<std::optional<Release>> selectRelease(const std::vector<SourceRelease>& releases, const Repository& repo,
                                                   std::string_view os, const std::vector<std::string>& archNames,
                                                   std::string_view checksumAsset) {
  // Only the first architecture name with any matching asset is used. With {"amd64", "x86_64"}, a
  // single amd64 match means x86_64 assets are never looked at, even in newer releases.
  for (const std::string& arch : archNames) {
    const SourceRelease* bestSource = nullptr;
    std::optional<Release> best;
    for (const SourceRelease& rel : releases) {
      if (rel.draft || rel.prerelease) continue;
      auto version = versionFromTag(rel.tag);
      if (!version) continue;
      const ReleaseAsset* asset = findAsset(rel.assets, os, arch);
      if (!asset) continue;
      // "<= 0" keeps the release listed earlier on a tie, so a later entry with an equal version
      // never replaces it.
      if (best && compareVersions(*version, best->version) <= 0) continue;
      best = Release{repo, rel.tag, *version, std::string(os), arch, *asset, {}};
      // Remembered so the checksum asset is looked up in the chosen release's own assets. The
      // pointer is only valid while `releases` is.
      bestSource = &rel;
    }
    if (!best) continue;
    for (const ReleaseAsset& a : bestSource->assets) {
      if (a.name == checksumAsset) {
        best->checksums = a;
        return best;
      }
    }
    // The check stops at the chosen release: no older release or later architecture is tried.
    return core::fail(core::errorf("validation file not found: {}", core::quote(checksumAsset)));
  }
  return std::optional<Release>();
}

GitHubUpdater::GitHubUpdater(GitHubSource source, ChecksumValidator validator)
    : os(platform::buildOs()),
      archNames(archCandidates(platform::buildArch())),
      source_(std::move(source)),
      validator_(std::move(validator)) {}

core::Result<std::optional<Release>> GitHubUpdater::detectLatest(const Repository& repo) {
  auto releases = source_.listReleases(repo);
  if (!releases) return core::fail(releases.error());
  const auto& list = *releases;
  // A successful listing that holds no list means no release, not an error.
  if (!list) return std::optional<Release>();
  return selectRelease(*list, repo, os, archNames, validator_.assetName);
}

core::Status GitHubUpdater::updateTo(const Release& release, const std::string& exePath) {
  auto asset = source_.downloadAsset(release.repository, release.asset);
  if (!asset)
    return core::fail(core::wrapf(asset.error(), "could not download {}: {}", core::quote(release.asset.name),
                                  asset.error().message()));
  auto sums = source_.downloadAsset(release.repository, release.checksums, kMaxListBytes);
  if (!sums)
    return core::fail(core::wrapf(sums.error(), "could not download {}: {}", core::quote(release.checksums.name),
                                  sums.error().message()));
  // The checksum covers the downloaded asset bytes, before any unpacking.
  if (auto st = validator_.validate(*sums, release.asset.name, *asset); !st)
    return core::fail(core::wrapf(st.error(), "failed validating asset content {}: {}", core::quote(release.asset.name),
                                  st.error().message()));

  std::string command = platform::baseName(exePath);
  // For example, "tool.exe" becomes "tool", while "tool" stays as is, matching
  // ExecutableName.command.
  if (command.ends_with(".exe")) command.resize(command.size() - 4);
  auto exe = extractExecutable(*asset, release.asset.name, ExecutableName{command, release.os, release.arch});
  if (!exe) return core::fail(exe.error());

  // Only now is the disk written. Every earlier failure returns before exePath is touched.
  return replaceExecutable(exePath, *exe, ops);
}

}  // namespace vr::update

// The self-update engine: finds the newest usable release of a repository and
// installs it over an executable.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "update/github.hpp"
#include "update/replace.hpp"
#include "update/semver.hpp"

namespace vr::update {

inline constexpr std::string_view kChecksumAsset = "checksums.txt";

// The release chosen by detection, with everything installing it needs.
struct Release {
  Repository repository;
  std::string tag;
  Version version;
  std::string os;  // the names the asset was matched with
  std::string arch;
  ReleaseAsset asset;
  ReleaseAsset checksums;

  // The canonical version text ("1.4.0", never a leading "v").
  std::string versionText() const { return version.text(); }
  // Semver equality / order against a version text; false when `other` is
  // not a valid version.
  bool equals(std::string_view other) const;
  bool lessThan(std::string_view other) const;
};

// Checks a downloaded asset against the release's checksum file.
struct ChecksumValidator {
  std::string assetName = std::string(kChecksumAsset);
  core::Status validate(std::string_view checksumFile, std::string_view assetName, std::string_view data) const;
};

class Updater {
 public:
  virtual ~Updater() = default;
  // The newest usable release; no value when none fits this build.
  virtual core::Result<std::optional<Release>> detectLatest(const Repository& repo) = 0;
  // Downloads, verifies and unpacks `release`, then replaces `exePath`.
  virtual core::Status updateTo(const Release& release, const std::string& exePath) = 0;
};

// Picks the release to install from a release list: drafts, pre-releases and
// tags without a version are skipped; for the first architecture name (in
// `archNames` order) that any release has a matching asset for, the highest
// version wins, an equal version keeping the release listed first. The
// chosen release must carry an asset named exactly `checksumAsset`, else the
// error `validation file not found: "<name>"` (no fall-back to older ones).
core::Result<std::optional<Release>> selectRelease(const std::vector<SourceRelease>& releases, const Repository& repo,
                                                   std::string_view os, const std::vector<std::string>& archNames,
                                                   std::string_view checksumAsset);

class GitHubUpdater : public Updater {
 public:
  // `os` and `archNames` default to this build's; `ops` to the system's file
  // operations.
  GitHubUpdater(GitHubSource source, ChecksumValidator validator);

  core::Result<std::optional<Release>> detectLatest(const Repository& repo) override;
  // Order: download the asset, then the checksum file, verify, unpack in
  // memory, and only then write next to the executable (see
  // replaceExecutable). Archive entries must be named after the executable's
  // file name (see matchesExecutableName).
  core::Status updateTo(const Release& release, const std::string& exePath) override;

  std::string os;
  std::vector<std::string> archNames;
  ReplaceOps ops = ReplaceOps::system();

 private:
  GitHubSource source_;
  ChecksumValidator validator_;
};

}  // namespace vr::update

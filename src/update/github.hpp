// The release host: GitHub's REST interface for one repository's releases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "update/fetch.hpp"
#include "update/semver.hpp"

namespace vr::update {

inline constexpr std::string_view kGitHubApiBase = "https://api.github.com";

struct Repository {
  std::string owner;
  std::string name;
};

struct ReleaseAsset {
  int64_t id = 0;
  std::string name;
  std::string downloadUrl;  // browser_download_url
};

// One entry of the release list as the host sends it.
struct SourceRelease {
  std::string tag;
  bool draft = false;
  bool prerelease = false;
  std::vector<ReleaseAsset> assets;
};

struct SourceConfig {
  // Without a trailing "/"; tests point it at a local server.
  std::string apiBaseUrl = std::string(kGitHubApiBase);
  // Sent as a bearer token to the API host only (never to the host a
  // download redirects to). Empty: anonymous.
  std::string token;
  // Null: a CurlFetcher.
  std::shared_ptr<Fetcher> fetcher;
};

// The largest release list and checksum file read, and the largest asset
// downloaded.
inline constexpr size_t kMaxListBytes = size_t{32} << 20;
inline constexpr size_t kMaxAssetBytes = size_t{512} << 20;

class GitHubSource {
 public:
  // Fails when the API base URL is not an absolute http or https URL.
  static core::Result<GitHubSource> create(SourceConfig config);

  // GET {apiBase}/repos/{owner}/{repo}/releases (one page of up to 100).
  // No value when the host answers 404 (no such repository, or no access).
  // Other statuses, transport failures and a body that is not a JSON array
  // are errors; entries without a text "tag_name" and assets without a text
  // "name" are left out.
  core::Result<std::optional<std::vector<SourceRelease>>> listReleases(const Repository& repo) const;

  // The asset's bytes: GET {apiBase}/repos/{owner}/{repo}/releases/assets/{id}
  // as application/octet-stream, following at most 10 redirects (never from
  // https to http). The token goes only to the API base URL's own
  // scheme, host and port.
  core::Result<std::string> downloadAsset(const Repository& repo, const ReleaseAsset& asset,
                                          size_t maxBytes = kMaxAssetBytes) const;

  const SourceConfig& config() const { return config_; }

 private:
  explicit GitHubSource(SourceConfig config);
  core::Result<FetchResponse> getFollowing(const std::string& url, std::string_view accept, size_t maxBytes) const;

  SourceConfig config_;
  std::string apiOrigin_;
};

// The first asset (in list order) whose lower-cased name, or else its
// lower-cased download URL, ends with os, "_" or "-", arch, then one of
// ".zip", ".tar.gz", ".tgz", ".gzip", ".gz", ".tar.xz", ".xz", ".bz2" or
// nothing; for os "windows" also with ".exe" between arch and ending.
const ReleaseAsset* findAsset(const std::vector<ReleaseAsset>& assets, std::string_view os, std::string_view arch);

// The architecture names tried, in order, for a build's architecture:
// "amd64" then "x86_64"; for "armvN" every level from N down to 5, then
// "arm"; any other name alone.
std::vector<std::string> archCandidates(std::string_view arch);

}  // namespace vr::update

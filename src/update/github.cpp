/*
 * Talks to GitHub's REST interface for one repository and picks release assets. create validates
 * the base URL, the constructor trims it and records its origin, and both listReleases and
 * downloadAsset go through getFollowing, which sends each hop through the shared Fetcher and
 * decides per hop whether the token goes along. findAsset and archCandidates are free functions
 * that work on listReleases' results without contacting the host.
 */
#include "update/github.hpp"

#include <nlohmann/json.hpp>

#include "core/strings.hpp"
#include "net/json.hpp"
#include "net/url.hpp"

namespace vr::update {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Only these five statuses are followed; 300, 304 and the rest go back to the caller like any
// other status.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The "message" GitHub puts in its error bodies, when there is one.
std::string hostMessage(const std::string& body) {
  // A body that is not JSON, not an object, or whose "message" is not a string yields empty text,
  // so statusError falls back to the bare status.
  try {
    auto j = net::parseJson(body);
    if (j.is_object() && j.contains("message") && j["message"].is_string()) return j["message"].get<std::string>();
  } catch (const nlohmann::json::exception&) {
  }
  return "";
}

core::Error statusError(const std::string& url, const FetchResponse& resp) {
  std::string msg = core::cutQuoted(hostMessage(resp.body));
  if (msg.empty()) return core::errorf("GET {}: unexpected status {}", url, resp.status);
  return core::errorf("GET {}: unexpected status {}: {}", url, resp.status, core::quote(msg));
}

// A missing key or a value of another JSON type gives empty text, so an asset without
// browser_download_url keeps an empty downloadUrl.
std::string stringField(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// True only for a JSON boolean true; a missing key, the string "true" or the number 1 all read as
// false.
bool boolField(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

GitHubSource::GitHubSource(SourceConfig config) : config_(std::move(config)) {
  while (!config_.apiBaseUrl.empty() && config_.apiBaseUrl.back() == '/') config_.apiBaseUrl.pop_back();
  // With the fetcher filled in here, getFollowing calls it without a null check.
  if (!config_.fetcher) config_.fetcher = std::make_shared<CurlFetcher>();
  apiOrigin_ = net::urlOrigin(config_.apiBaseUrl);
}

core::Result<GitHubSource> GitHubSource::create(SourceConfig config) {
  std::string lower = core::toLowerAscii(config.apiBaseUrl);
  if (!(lower.starts_with("https://") || lower.starts_with("http://")) || net::urlOrigin(config.apiBaseUrl).empty())
    return core::fail(core::errorf("invalid API base URL {}", core::quote(config.apiBaseUrl)));
  return GitHubSource(std::move(config));
}

core::Result<FetchResponse> GitHubSource::getFollowing(const std::string& url, std::string_view accept,
                                                       size_t maxBytes) const {
  // `current` follows the redirects while `url` stays the original, which every error below names.
  std::string current = url;
  // Hop 0 is the first request; redirects answered at hops 0 to 9 are followed, so a redirect in
  // the eleventh response ends with an error.
  for (int hop = 0;; ++hop) {
    // Headers are rebuilt on every hop so Authorization goes only to requests whose origin equals
    // the API origin; a redirect to another host or port gets the same Accept and User-Agent but
    // no token.
    Headers headers{
        {"Accept", std::string(accept)}, {"User-Agent", "velmor-registry"}, {"X-GitHub-Api-Version", "2022-11-28"}};
    if (!config_.token.empty() && net::urlOrigin(current) == apiOrigin_)
      headers.emplace_back("Authorization", "Bearer " + config_.token);
    auto resp = config_.fetcher->get(current, headers, maxBytes);
    if (!resp) return resp;
    // A redirect status without a Location is handed back as is, and both callers then report it
    // as an unexpected status.
    if (!isRedirect(resp->status) || resp->location.empty()) return resp;
    if (hop == 10) return core::fail(core::errorf("GET {}: stopped after 10 redirects", url));
    // Only a hop from https to something not https is refused; http to https and http to http are
    // followed.
    if (core::toLowerAscii(current).starts_with("https:") && !core::toLowerAscii(resp->location).starts_with("https:"))
      return core::fail(
          core::errorf("GET {}: refused redirect from https to {}", url, core::quote(core::cutQuoted(resp->location))));
    current = resp->location;
  }
}

core::Result<std::optional<std::vector<SourceRelease>>> GitHubSource::listReleases(const Repository& repo) const {
  std::string url = fmt::format("{}/repos/{}/{}/releases?per_page=100", config_.apiBaseUrl, repo.owner, repo.name);
  auto resp = getFollowing(url, "application/vnd.github+json", kMaxListBytes);
  if (!resp) return core::fail(resp.error());
  // 404 gives an empty optional, distinct from an empty release list.
  if (resp->status == 404) return std::optional<std::vector<SourceRelease>>();
  if (resp->status != 200) return core::fail(statusError(url, *resp));

  nlohmann::json doc;
  try {
    doc = net::parseJson(resp->body);
  } catch (const nlohmann::json::exception& e) {
    return core::fail(core::errorf("GET {}: the release list is not valid JSON: {}", url, e.what()));
  }
  if (!doc.is_array()) return core::fail(core::errorf("GET {}: the release list is not a JSON array", url));

  std::vector<SourceRelease> releases;
  for (const auto& item : doc) {
    if (!item.is_object() || !item.contains("tag_name") || !item["tag_name"].is_string()) continue;
    SourceRelease rel;
    rel.tag = item["tag_name"].get<std::string>();
    rel.draft = boolField(item, "draft");
    rel.prerelease = boolField(item, "prerelease");
    if (auto it = item.find("assets"); it != item.end() && it->is_array()) {
      for (const auto& a : *it) {
        if (!a.is_object() || !a.contains("name") || !a["name"].is_string()) continue;
        ReleaseAsset asset;
        asset.name = a["name"].get<std::string>();
        asset.downloadUrl = stringField(a, "browser_download_url");
        // An id that is missing or not an integer leaves the default 0.
        if (auto id = a.find("id"); id != a.end() && id->is_number_integer()) asset.id = id->get<int64_t>();
        rel.assets.push_back(std::move(asset));
      }
    }
    releases.push_back(std::move(rel));
  }
  return std::optional<std::vector<SourceRelease>>(std::move(releases));
}

// The asset is fetched through the API endpoint by id, not through downloadUrl; any redirect is
// followed under getFollowing's rules.
core::Result<std::string> GitHubSource::downloadAsset(const Repository& repo, const ReleaseAsset& asset,
                                                      size_t maxBytes) const {
  std::string url =
      fmt::format("{}/repos/{}/{}/releases/assets/{}", config_.apiBaseUrl, repo.owner, repo.name, asset.id);
  auto resp = getFollowing(url, "application/octet-stream", maxBytes);
  if (!resp) return core::fail(resp.error());
  if (resp->status != 200) return core::fail(statusError(url, *resp));
  return std::move(resp->body);
}

// Two separators times nine endings give 18 suffixes, and 36 for windows with the ".exe" forms.
const ReleaseAsset* findAsset(const std::vector<ReleaseAsset>& assets, std::string_view os, std::string_view arch) {
  static constexpr std::string_view kEndings[] = {".zip",    ".tar.gz", ".tgz", ".gzip", ".gz",
                                                  ".tar.xz", ".xz",     ".bz2", ""};
  std::vector<std::string> suffixes;
  std::string o = core::toLowerAscii(os), a = core::toLowerAscii(arch);
  for (std::string_view sep : {"_", "-"}) {
    for (std::string_view end : kEndings) {
      suffixes.push_back(fmt::format("{}{}{}{}", o, sep, a, end));
      // Windows executables may carry their ".exe" before the ending.
      if (o == "windows") suffixes.push_back(fmt::format("{}{}{}.exe{}", o, sep, a, end));
    }
  }
  // Matching is by suffix of the lower-cased text: os "Linux" and arch "x86_64" accept
  // "Tool-linux-x86_64.tar.gz", while "tool_linux_amd64.zip.sha256" fits no ending for arch
  // "amd64".
  auto matches = [&](const std::string& text) {
    std::string lower = core::toLowerAscii(text);
    for (const auto& s : suffixes)
      if (endsWith(lower, s)) return true;
    return false;
  };
  // The name is tried before the URL, asset by asset; the pointer is into `assets` and is valid
  // only while that vector is unchanged.
  for (const auto& asset : assets)
    if (matches(asset.name) || (!asset.downloadUrl.empty() && matches(asset.downloadUrl))) return &asset;
  return nullptr;
}

std::vector<std::string> archCandidates(std::string_view arch) {
  if (arch == "amd64") return {"amd64", "x86_64"};
  if (arch.starts_with("armv")) {
    // "armv" alone is level 0; a level past any ARM version is no ARM level.
    std::string_view digits = arch.substr(4);
    // "armv7" gives armv7, armv6, armv5, arm; "armv3" and bare "armv" give only "arm", since the
    // loop stops at 5.
    auto parsed = digits.empty() ? std::expected<uint64_t, core::DecimalFault>(0) : core::parseUnsignedDecimal(digits);
    // Text that core::parseUnsignedDecimal refuses, or a level over 99, returns the name
    // unchanged: "armvx" yields just "armvx".
    if (!parsed || *parsed > 99) return {std::string(arch)};
    const int level = static_cast<int>(*parsed);
    std::vector<std::string> out;
    for (int l = level; l >= 5; --l) out.push_back(fmt::format("armv{}", l));
    out.emplace_back("arm");
    return out;
  }
  return {std::string(arch)};
}

}  // namespace vr::update

/*
 * Exercises the GitHub release lookup against a local fake server. findAsset and archCandidates
 * decide which asset fits an OS and architecture, and GitHubUpdater::detectLatest walks the listed
 * releases for the highest stable version that has such an asset and a checksums file.
 * GitHubSource makes the HTTP requests. The helpers chain together: release builds a fake release,
 * source points a GitHubSource at the fake's API address, and detect wraps that source in an
 * updater fixed to linux with the amd64 fallbacks. Tests then check the returned Release, the
 * error text or the requests the fake recorded.
 */
#include <gtest/gtest.h>

#include "support/fake_github.hpp"
#include "update/github.hpp"
#include "update/updater.hpp"

namespace vr::update {
namespace {

using namespace vr::update::testing;

const Repository kRepo{"ostrelle-llc", "velmor-registry-cli"};
const std::vector<std::string> kAmd64{"amd64", "x86_64"};

// Each asset's bytes are "bytes of " plus its name, so a download can be checked against the asset
// it should be. Unless checksums is false, a "checksums.txt" asset is appended after the others.
FakeRelease release(const std::string& tag, const std::vector<std::string>& assetNames, bool checksums = true) {
  FakeRelease r{tag, {}};
  for (const auto& n : assetNames) r.assets.push_back({n, "bytes of " + n});
  if (checksums) r.assets.push_back({"checksums.txt", "sums"});
  return r;
}

// An empty token is the default, and the anonymous-request test relies on that default to send no
// Authorization header.
GitHubSource source(FakeGitHub& gh, const std::string& token = "") {
  SourceConfig cfg;
  cfg.apiBaseUrl = gh.apiUrl();
  cfg.token = token;
  auto s = GitHubSource::create(cfg);
  EXPECT_TRUE(s.has_value());
  return std::move(*s);
}

// Sets os and archNames explicitly, so the result does not depend on the machine running the
// tests. archNames is the same list that archCandidates gives for amd64.
core::Result<std::optional<Release>> detect(FakeGitHub& gh) {
  GitHubUpdater updater(source(gh), ChecksumValidator{});
  updater.os = "linux";
  updater.archNames = kAmd64;
  return updater.detectLatest(kRepo);
}

// Each name stands alone in a one-asset list, so the result shows only whether that name fits
// linux/amd64. OS and architecture must be joined by "_" or "-", and only the listed archive
// endings, or no ending, count.
TEST(FindAsset, MatchesOsSeparatorArchAndEnding) {
  struct Case {
    std::string name;
    bool match;
  };
  const Case cases[] = {
      {"velmor-registry_1.4.0_linux_amd64.zip", true},
      {"velmor-registry-linux-amd64", true},
      {"velmor-registry_Linux_AMD64.TAR.GZ", true},  // compared lower-cased
      {"velmor-registry_linux_amd64.tgz", true},
      {"velmor-registry_linux_amd64.gzip", true},
      {"velmor-registry_linux_amd64.gz", true},
      {"velmor-registry_linux_amd64.tar.xz", true},
      {"velmor-registry_linux_amd64.xz", true},
      {"velmor-registry_linux_amd64.bz2", true},
      {"velmor-registry_linux-amd64.zip", true},
      {"velmor-registry_linuxamd64.zip", false},
      {"velmor-registry_linux_amd64.7z", false},
      {"velmor-registry_linux_amd64.exe", false},  // ".exe" only on Windows
      {"velmor-registry_linux_arm64.zip", false},
      {"velmor-registry_darwin_amd64.zip", false},
      {"checksums.txt", false},
  };
  for (const auto& c : cases) {
    std::vector<ReleaseAsset> assets{{1, c.name, ""}};
    EXPECT_EQ(findAsset(assets, "linux", "amd64") != nullptr, c.match) << c.name;
  }
}

// The asset named "binary" fits only through the file name in its download URL. It still wins over
// the later asset whose own name fits, because the first match in list order is returned.
TEST(FindAsset, FallsBackToTheDownloadUrlAndTakesTheFirstMatch) {
  std::vector<ReleaseAsset> assets{
      {1, "checksums.txt", "https://h/checksums.txt"},
      {2, "binary", "https://h/download/v1/velmor-registry_linux_amd64.tar.gz"},
      {3, "velmor-registry_linux_amd64.zip", "https://h/z"},
  };
  const ReleaseAsset* a = findAsset(assets, "linux", "amd64");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->id, 2);
}

// A Windows name may end in ".exe", in ".exe" followed by an archive ending, or in an archive
// ending alone, and none of these fits linux.
TEST(FindAsset, WindowsNamesMayCarryExeBeforeTheEnding) {
  for (const char* name : {"velmor-registry-windows-amd64.exe", "velmor-registry_windows_amd64.exe.zip",
                           "velmor-registry_1.4.0_windows_amd64.zip"}) {
    std::vector<ReleaseAsset> assets{{1, name, ""}};
    EXPECT_NE(findAsset(assets, "windows", "amd64"), nullptr) << name;
    EXPECT_EQ(findAsset(assets, "linux", "amd64"), nullptr) << name;
  }
}

// amd64 falls back to x86_64, and an ARM level counts down to armv5 and then to plain arm. "armv"
// with no number gives just arm.
TEST(ArchCandidates, ListsTheFallBacks) {
  EXPECT_EQ(archCandidates("amd64"), (std::vector<std::string>{"amd64", "x86_64"}));
  EXPECT_EQ(archCandidates("arm64"), (std::vector<std::string>{"arm64"}));
  EXPECT_EQ(archCandidates("armv7"), (std::vector<std::string>{"armv7", "armv6", "armv5", "arm"}));
  EXPECT_EQ(archCandidates("armv"), (std::vector<std::string>{"arm"}));
  // What is no ARM level is looked for as it is, never counted down from.
  for (std::string arch : {"armv7l", "armv+7", "armv100", "armv99999999999999999999"})
    EXPECT_EQ(archCandidates(arch), (std::vector<std::string>{arch})) << arch;
}

// The prerelease and the draft are skipped, v1.5.0 has nothing for linux/amd64 and "nightly" has
// no version, which leaves 1.3.0, 1.4.0 and 1.4.0+rebuild. The two 1.4.0 releases compare equal,
// and the one listed earlier must be kept, with its version text taken from inside
// "release-1.4.0".
TEST(DetectLatest, PicksTheHighestStableReleaseWithAnAsset) {
  FakeGitHub gh({
      release("v1.3.0", {"velmor-registry_1.3.0_linux_amd64.tar.gz"}),
      [] {
        auto r = release("v2.0.0-rc.1", {"velmor-registry_2.0.0-rc.1_linux_amd64.tar.gz"});
        r.prerelease = true;
        return r;
      }(),
      [] {
        auto r = release("v3.0.0", {"velmor-registry_3.0.0_linux_amd64.tar.gz"});
        r.draft = true;
        return r;
      }(),
      release("release-1.4.0", {"velmor-registry_1.4.0_windows_amd64.zip", "velmor-registry_1.4.0_linux_amd64.zip"}),
      release("v1.5.0", {"velmor-registry_1.5.0_darwin_arm64.tar.gz"}),  // nothing for this build
      release("nightly", {"velmor-registry_linux_amd64.tar.gz"}),        // no version in the tag
      release("v1.4.0+rebuild", {"velmor-registry_linux_amd64"}),        // equal to 1.4.0, listed later
  });
  auto rel = detect(gh);
  ASSERT_TRUE(rel.has_value()) << rel.error().message();
  ASSERT_TRUE(rel->has_value());
  EXPECT_EQ((*rel)->tag, "release-1.4.0");
  EXPECT_EQ((*rel)->versionText(), "1.4.0");
  EXPECT_EQ((*rel)->asset.name, "velmor-registry_1.4.0_linux_amd64.zip");
  EXPECT_EQ((*rel)->checksums.name, "checksums.txt");
  EXPECT_EQ((*rel)->arch, "amd64");
}

// While any release has an amd64 asset, the older amd64 release beats a newer x86_64-only one.
// Only when none has amd64 does x86_64 count, and the arch field then reports the name that
// matched, even though the asset spells it with "Linux".
TEST(DetectLatest, UsesX86_64OnlyWhenNoReleaseHasAnAmd64Asset) {
  {
    FakeGitHub gh({release("v1.5.0", {"velmor-registry_1.5.0_linux_x86_64.tar.gz"}),
                   release("v1.4.0", {"velmor-registry_1.4.0_linux_amd64.tar.gz"})});
    auto rel = detect(gh);
    ASSERT_TRUE(rel && *rel);
    EXPECT_EQ((*rel)->versionText(), "1.4.0");
    EXPECT_EQ((*rel)->arch, "amd64");
  }
  {
    FakeGitHub gh({release("v1.5.0", {"velmor-registry_1.5.0_Linux_x86_64.tar.gz"}),
                   release("v1.4.0", {"velmor-registry_1.4.0_linux_arm64.tar.gz"})});
    auto rel = detect(gh);
    ASSERT_TRUE(rel && *rel);
    EXPECT_EQ((*rel)->versionText(), "1.5.0");
    EXPECT_EQ((*rel)->arch, "x86_64");
  }
}

// v1.4.0 is the newest release that fits, and its missing checksums.txt is an error; the search
// does not fall back to v1.3.0.
TEST(DetectLatest, ANewestReleaseWithoutChecksumsFailsTheCheck) {
  FakeGitHub gh({release("v1.4.0", {"velmor-registry_linux_amd64.tar.gz"}, false),
                 release("v1.3.0", {"velmor-registry_linux_amd64.tar.gz"})});
  auto rel = detect(gh);
  ASSERT_FALSE(rel.has_value());
  EXPECT_EQ(rel.error().message(), R"(validation file not found: "checksums.txt")");
}

// A list with no fitting asset, and a 404 for the whole list, both give an empty optional inside a
// successful result.
TEST(DetectLatest, NothingFoundIsNotAnError) {
  {
    FakeGitHub gh({release("v1.4.0", {"velmor-registry_windows_amd64.zip"})});
    auto rel = detect(gh);
    ASSERT_TRUE(rel.has_value());
    EXPECT_FALSE(rel->has_value());
  }
  {
    FakeGitHub gh({});
    gh.failList(404, R"({"message":"Not Found"})");
    auto rel = detect(gh);
    ASSERT_TRUE(rel.has_value()) << rel.error().message();
    EXPECT_FALSE(rel->has_value());
  }
}

// Any other failure must name the status or the JSON problem, with the API's message quoted when
// the body has one, and must name the URL of the release list that was requested.
TEST(DetectLatest, ReportsHostFailuresAndBadAnswers) {
  struct Case {
    int status;
    std::string body, message;
  };
  const Case cases[] = {
      {403, R"({"message":"API rate limit exceeded"})", "unexpected status 403: \"API rate limit exceeded\""},
      {500, "oops", "unexpected status 500"},
      {200, "{not json", "the release list is not valid JSON"},
      {200, R"({"message":"an object"})", "the release list is not a JSON array"},
  };
  for (const auto& c : cases) {
    FakeGitHub gh({});
    gh.failList(c.status, c.body);
    auto rel = detect(gh);
    ASSERT_FALSE(rel.has_value()) << c.body;
    EXPECT_NE(rel.error().message().find(c.message), std::string::npos) << rel.error().message();
    EXPECT_NE(rel.error().message().find(gh.apiUrl() + "/repos/ostrelle-llc/velmor-registry-cli/releases"),
              std::string::npos);
  }
}

// The "x" field holds 100000 nested empty arrays. The parse must fail on depth even though a
// fitting release comes before them, and the message must carry the reader's 512-level limit.
TEST(DetectLatest, AReleaseListNestedPastTheReadersLimitIsNotValidJson) {
  FakeGitHub gh({});
  gh.failList(200, R"([{"tag_name": "v1.1.0", "assets": [{"id": 3, "name": "velmor-registry_linux_amd64"},
      {"id": 4, "name": "checksums.txt"}], "x": )" +
                       std::string(100000, '[') + std::string(100000, ']') + "}]");
  auto rel = detect(gh);
  ASSERT_FALSE(rel.has_value());
  EXPECT_NE(rel.error().message().find("the release list is not valid JSON: "), std::string::npos)
      << rel.error().message();
  EXPECT_NE(rel.error().message().find("nesting deeper than 512 levels"), std::string::npos) << rel.error().message();
}

// The bare number, the entry with a numeric tag, the asset with a numeric name and the asset given
// as a bare string are all passed over, and the v1.1.0 release is still found.
TEST(DetectLatest, SkipsMalformedEntries) {
  FakeGitHub gh({});
  gh.failList(200, R"([1, {"tag_name": 5}, {"tag_name": "v1.1.0", "assets": [{"name": 7}, "x",
      {"id": 3, "name": "velmor-registry_linux_amd64"}, {"id": 4, "name": "checksums.txt"}]}])");
  auto rel = detect(gh);
  ASSERT_TRUE(rel && *rel) << (rel ? "" : rel.error().message());
  EXPECT_EQ((*rel)->asset.id, 3);
}

// Port 1 on the loopback address is expected to refuse the connection. The error must begin with
// the request method and the full release-list URL.
TEST(DetectLatest, AnUnreachableHostIsAnError) {
  SourceConfig cfg;
  cfg.apiBaseUrl = "http://127.0.0.1:1";
  auto src = GitHubSource::create(cfg);
  ASSERT_TRUE(src.has_value());
  GitHubUpdater updater(std::move(*src), ChecksumValidator{});
  auto rel = updater.detectLatest(kRepo);
  ASSERT_FALSE(rel.has_value());
  EXPECT_EQ(rel.error().message().rfind("GET http://127.0.0.1:1/repos/ostrelle-llc/velmor-registry-cli/releases", 0),
            0u)
      << rel.error().message();
}

// Empty, scheme-less and non-HTTP base URLs are all refused by create, before any request is made.
TEST(GitHubSource, RefusesABaseUrlThatIsNotHttp) {
  for (const char* url : {"", "api.github.com", "file:///etc", "ftp://h"}) {
    SourceConfig cfg;
    cfg.apiBaseUrl = url;
    EXPECT_FALSE(GitHubSource::create(cfg).has_value()) << url;
  }
}

// The download goes through the API asset path, which the fake answers by redirecting to its
// storage side. The token is sent on both API requests (the list and the asset) but not on the
// storage request that the redirect leads to.
TEST(GitHubSource, TheTokenGoesToTheApiOnlyNeverAfterARedirect) {
  FakeGitHub gh({release("v1.4.0", {"velmor-registry_linux_amd64"})});
  GitHubSource src = source(gh, "secret-token");
  auto list = src.listReleases(kRepo);
  ASSERT_TRUE(list && *list);
  const ReleaseAsset& asset = (**list)[0].assets[0];
  auto body = src.downloadAsset(kRepo, asset);
  ASSERT_TRUE(body.has_value()) << body.error().message();
  EXPECT_EQ(*body, "bytes of velmor-registry_linux_amd64");

  auto api = gh.apiRequests();
  ASSERT_EQ(api.size(), 2u);
  for (const auto& r : api) EXPECT_EQ(r.authorization, "Bearer secret-token") << r.path;
  EXPECT_EQ(api[1].path, "/repos/ostrelle-llc/velmor-registry-cli/releases/assets/" + std::to_string(asset.id));
  auto storage = gh.storageRequests();
  ASSERT_EQ(storage.size(), 1u);
  EXPECT_EQ(storage[0].authorization, "");
}

// With no token configured, the single API request carries an empty Authorization value.
TEST(GitHubSource, WithoutATokenRequestsAreAnonymous) {
  FakeGitHub gh({release("v1.4.0", {"velmor-registry_linux_amd64"})});
  auto list = source(gh).listReleases(kRepo);
  ASSERT_TRUE(list && *list);
  ASSERT_EQ(gh.apiRequests().size(), 1u);
  EXPECT_EQ(gh.apiRequests()[0].authorization, "");
}

}  // namespace
}  // namespace vr::update

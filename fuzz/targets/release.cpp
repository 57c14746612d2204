// The release host's answers the updater reads: the checksums file and
// GitHub's release list JSON. A checksum is accepted only for the data whose
// digest the file names for the asset; the release list decodes or fails
// cleanly, and the asset chosen for a platform is one of the listed assets
// whose name or URL ends in that platform's suffix.
//
// Input: first byte picks the part; checksums: "<file>\0<asset name>\0<data>";
// release list: the JSON body.
#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "targets/target.hpp"
#include "update/checksum.hpp"
#include "update/github.hpp"

namespace {

using namespace vr::update;

class BodyFetcher : public Fetcher {
 public:
  explicit BodyFetcher(std::string body) : body_(std::move(body)) {}
  vr::core::Result<FetchResponse> get(const std::string&, const Headers&, size_t maxBytes) override {
    if (body_.size() > maxBytes) return vr::core::fail(vr::core::Error("body too large"));
    return FetchResponse{.status = 200, .body = body_, .location = ""};
  }

 private:
  std::string body_;
};

void checksums(const uint8_t* data, size_t size) {
  auto parts = vr::fuzz::fields(data, size);
  std::string_view file = parts[0];
  std::string_view name = parts.size() > 1 ? parts[1] : "velmor-registry_linux_amd64.tar.gz";
  std::string_view asset = parts.size() > 2 ? parts[2] : "";
  const std::string digest = sha256Hex(asset);
  auto st = verifyChecksum(file, name, asset);
  if (st) {
    // Accepted: some line names this asset with this digest.
    std::string want = digest + "  " + std::string(name);
    bool listed = false;
    for (const auto& line : vr::core::split(file, file.find("\r\n") != std::string_view::npos ? "\r\n" : "\n"))
      listed = listed || vr::core::toLowerAscii(line) == vr::core::toLowerAscii(want);
    VR_FUZZ_CHECK(listed, "accepted data whose digest no line names");
  }
  // The file with the right line added in front accepts, unless the file is
  // malformed elsewhere.
  std::string fixed = digest + "  " + std::string(name) + "\n" + std::string(file);
  if (std::string(file).find("\r\n") == std::string::npos && name.find('\n') == std::string_view::npos &&
      name.find('\r') == std::string_view::npos && name.find("  ") == std::string_view::npos && !name.empty() &&
      name.back() != ' ') {
    auto again = verifyChecksum(fixed, name, asset);
    if (!again)
      VR_FUZZ_CHECK(again.error().message() == "incorrect checksum file format",
                    fmt::format("a file naming the right digest first refused: {}", again.error().message()));
  }
}

void releases(const uint8_t* data, size_t size) {
  auto source = GitHubSource::create(
      SourceConfig{.apiBaseUrl = "https://api.github.com",
                   .token = "t",
                   .fetcher = std::make_shared<BodyFetcher>(std::string(reinterpret_cast<const char*>(data), size))});
  VR_FUZZ_CHECK(source.has_value(), "source refused");
  auto list = source->listReleases(Repository{"velmor", "registry"});
  if (!list) return;
  VR_FUZZ_CHECK(list->has_value(), "a 200 answer read as no repository");
  for (const auto& rel : **list) {
    (void)versionFromTag(rel.tag);
    for (std::string_view os : {"linux", "windows", "darwin"}) {
      for (const auto& arch : archCandidates("armv7")) {
        const ReleaseAsset* a = findAsset(rel.assets, os, arch);
        if (!a) continue;
        VR_FUZZ_CHECK(a >= rel.assets.data() && a < rel.assets.data() + rel.assets.size(), "asset not from the list");
        std::string text = vr::core::toLowerAscii(a->name) + "\n" + vr::core::toLowerAscii(a->downloadUrl);
        VR_FUZZ_CHECK(text.find(std::string(os)) != std::string::npos && text.find(arch) != std::string::npos,
                      fmt::format("asset {} chosen for {} {}", a->name, os, arch));
      }
    }
  }
}

}  // namespace

VR_FUZZ_TARGET(release) {
  if (size == 0) return 0;
  if (data[0] & 1)
    checksums(data + 1, size - 1);
  else
    releases(data + 1, size - 1);
  return 0;
}

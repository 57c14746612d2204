// The quick readers of the list answer and the manifest against the general
// reader: whatever a quick reader accepts, the general reader accepts too and
// gives the same records. The first byte picks the document (even: a list
// answer, odd: a manifest); the rest is the document.
#include <fmt/format.h>

#include "skills/client.hpp"
#include "skills/client_testing.hpp"
#include "skills/json_scan.hpp"
#include "skills/manifest.hpp"
#include "targets/target.hpp"

namespace {

bool sameManifest(const vr::skills::ManifestV1& a, const vr::skills::ManifestV1& b) {
  return a.lastSyncedAt == b.lastSyncedAt && a.description == b.description && a.managedBy == b.managedBy &&
         a.skills == b.skills && a.schemaVersion == b.schemaVersion && a.syncSkillsVersion == b.syncSkillsVersion;
}

}  // namespace

VR_FUZZ_TARGET(json_scan) {
  if (size == 0) return 0;
  const bool manifest = (data[0] & 1) != 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!manifest) {
    auto quick = vr::skills::scanListAnswer(text);
    if (!quick) return 0;
    vr::net::Response r;
    r.status = 200;
    r.body = std::string(text);
    auto full = vr::skills::decodeListAnswerByTree(r);
    VR_FUZZ_CHECK(full.has_value(), fmt::format("the quick reader read a list answer the general reader refuses: {}",
                                                full ? "" : full.error().message()));
    VR_FUZZ_CHECK(*full == *quick, "the quick reader read a list answer differently");
    return 0;
  }
  auto quick = vr::skills::scanManifest(text);
  if (!quick) return 0;
  auto full = vr::skills::decodeManifestByTree(text);
  VR_FUZZ_CHECK(full.has_value(), fmt::format("the quick reader read a manifest the general reader refuses: {}",
                                              full ? "" : full.error().message()));
  VR_FUZZ_CHECK(sameManifest(*full, *quick), "the quick reader read a manifest differently");
  return 0;
}

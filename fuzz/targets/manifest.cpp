// The sync manifest (skill-lock.json): a file that decodes encodes to text
// that decodes to the same manifest, and encoding that again gives the same
// bytes; times written read back unchanged.
#include <fmt/format.h>

#include "core/strings.hpp"
#include "skills/manifest.hpp"
#include "targets/target.hpp"

namespace {

// Times RFC 3339 can write: years 0000 to 9999 in UTC. A time read with an
// offset may fall outside (0000-01-01T00:30:00+01:00); it reads, as other
// RFC 3339 readers read it, but the program never writes a time it read
// (a write records the current time), so only these must round-trip.
bool writable(const vr::skills::Timestamp& t) { return t.unixSeconds >= -62167219200 && t.unixSeconds <= 253402300799; }

bool sameManifest(const vr::skills::ManifestV1& a, const vr::skills::ManifestV1& b) {
  return a.lastSyncedAt == b.lastSyncedAt && a.description == b.description && a.managedBy == b.managedBy &&
         a.skills == b.skills && a.schemaVersion == b.schemaVersion && a.syncSkillsVersion == b.syncSkillsVersion;
}

}  // namespace

VR_FUZZ_TARGET(manifest) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto t = vr::skills::parseTimestamp(text); t && writable(*t)) {
    VR_FUZZ_CHECK(t->nanos >= 0 && t->nanos <= 999999999, "fraction out of range");
    std::string formatted = vr::skills::formatTimestamp(*t);
    auto again = vr::skills::parseTimestamp(formatted);
    VR_FUZZ_CHECK(again.has_value(), fmt::format("formatted time {} does not parse", formatted));
    VR_FUZZ_CHECK(again->unixSeconds == t->unixSeconds && again->nanos == t->nanos,
                  fmt::format("time {} read back as another time", formatted));
  }

  auto m = vr::skills::decodeManifest(text);
  if (!m || !writable(m->lastSyncedAt)) return 0;
  std::string encoded = vr::skills::encodeManifest(*m);
  auto again = vr::skills::decodeManifest(encoded);
  VR_FUZZ_CHECK(again.has_value(), fmt::format("encoded manifest does not decode: {}", encoded));
  // Invalid UTF-8 is written as U+FFFD, so only valid text must survive as is;
  // the second round must be exact in any case.
  bool valid = vr::core::isValidUtf8(m->description) && vr::core::isValidUtf8(m->managedBy);
  for (const auto& s : m->skills) valid = valid && vr::core::isValidUtf8(s.id) && vr::core::isValidUtf8(s.name);
  if (valid) VR_FUZZ_CHECK(sameManifest(*m, *again), fmt::format("manifest changed in a round trip: {}", encoded));
  std::string encodedAgain = vr::skills::encodeManifest(*again);
  VR_FUZZ_CHECK(encodedAgain == encoded, fmt::format("encoding is not stable:\n{}\n{}", encoded, encodedAgain));
  auto third = vr::skills::decodeManifest(encodedAgain);
  VR_FUZZ_CHECK(third.has_value() && sameManifest(*again, *third), "a re-encoded manifest decodes differently");
  return 0;
}

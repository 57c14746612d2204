// Version texts and release tags: whatever parses writes a canonical text
// that parses back to the same version; precedence is a total order.
#include "update/semver.hpp"
#include "targets/target.hpp"

#include <fmt/format.h>

using vr::update::Version;

namespace {

// Maps any int to -1, 0 or 1 (-5 to -1, 7 to 1), so comparisons are checked by sign, not by
// magnitude.
int sign(int v) { return (v > 0) - (v < 0); }

// Structural equality over all five fields, build included.
bool sameVersion(const Version& a, const Version& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.preRelease == b.preRelease &&
         a.build == b.build;
}

}  // namespace

VR_FUZZ_TARGET(semver) {
  // Each NUL-separated field is a separate candidate text.
  auto parts = vr::fuzz::fields(data, size);
  std::vector<Version> parsed;
  for (std::string_view text : parts) {
    if (auto v = vr::update::parseVersion(text)) {
      // The canonical text must parse, give the same version, write the same text again and
      // compare equal to the original.
      std::string canonical = v->text();
      auto again = vr::update::parseVersion(canonical);
      VR_FUZZ_CHECK(again.has_value(), fmt::format("canonical text {} does not parse", canonical));
      VR_FUZZ_CHECK(sameVersion(*v, *again), fmt::format("canonical text {} reads as another version", canonical));
      VR_FUZZ_CHECK(again->text() == canonical, "canonical text is not stable");
      VR_FUZZ_CHECK(vr::update::compareVersions(*v, *again) == 0, "a version differs from itself");
      // Only texts accepted by parseVersion join the ordering checks; versions taken from tags do
      // not.
      parsed.push_back(std::move(*v));
    }
    // The same field is also tried as a tag; a version found there must read back through
    // parseVersion of its text.
    if (auto v = vr::update::versionFromTag(text)) {
      auto again = vr::update::parseVersion(v->text());
      VR_FUZZ_CHECK(again.has_value() && sameVersion(*v, *again), "a tag's version does not read back");
    }
  }
  // Antisymmetry and transitivity over the versions of this input.
  for (size_t i = 0; i < parsed.size(); ++i) {
    // All ordered pairs are checked, i == j included, where sign(0) == -sign(0) holds trivially.
    for (size_t j = 0; j < parsed.size(); ++j) {
      int ij = vr::update::compareVersions(parsed[i], parsed[j]);
      VR_FUZZ_CHECK(sign(ij) == -sign(vr::update::compareVersions(parsed[j], parsed[i])),
                    fmt::format("{} and {} compare both ways alike", parsed[i].text(), parsed[j].text()));
      for (size_t k = 0; k < parsed.size(); ++k) {
        int jk = vr::update::compareVersions(parsed[j], parsed[k]);
        // Every triple is checked, so three parsed versions give 27 cases.
        if (ij <= 0 && jk <= 0)
          VR_FUZZ_CHECK(
              vr::update::compareVersions(parsed[i], parsed[k]) <= 0,
              fmt::format("{} <= {} <= {} but not transitively", parsed[i].text(), parsed[j].text(), parsed[k].text()));
      }
    }
  }
  return 0;
}

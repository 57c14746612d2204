// Semantic versions (semver 2.0) as releases and the program name them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vr::update {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> preRelease;  // dot-separated identifiers after "-"
  std::vector<std::string> build;       // dot-separated identifiers after "+"

  // Canonical text: "major.minor.patch", then "-" and the pre-release
  // identifiers and "+" and the build identifiers when present; never a
  // leading "v".
  std::string text() const;
};

// Parses a version leniently: one leading "v" is dropped and a missing minor
// or patch part counts as 0 ("v1.2" is 1.2.0). Numeric parts are decimal
// digits without leading zeros; pre-release and build identifiers are
// non-empty runs of [0-9A-Za-z-], numeric pre-release identifiers again
// without leading zeros. Anything else (empty text, spaces, a fourth part,
// "1.2.3-", "+" without identifiers, a number beyond 64 bits) is an error
// whose message names the fault.
core::Result<Version> parseVersion(std::string_view text);

// Semver precedence: major, minor, patch numerically; a version with a
// pre-release is lower than the same version without; pre-release
// identifiers compare left to right, numeric ones numerically and lower than
// alphanumeric ones, which compare in ASCII order; a shorter list of equal
// leading identifiers is lower. Build metadata is ignored.
// Negative, zero or positive like strcmp.
int compareVersions(const Version& a, const Version& b);

// The version a release tag names: from the first run of three
// dot-separated digit groups to the end of the tag ("v1.4.0" and
// "release-1.4.0" give 1.4.0, "cli-2.0.0-rc.1" gives 2.0.0-rc.1). No value
// when the tag has no such run or the rest is not a valid version.
std::optional<Version> versionFromTag(std::string_view tag);

}  // namespace vr::update

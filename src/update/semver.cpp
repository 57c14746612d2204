/*
 * Parses, compares and finds semantic versions. parseVersion splits text into core, pre-release
 * and build parts and checks them through parseNumber and parseIdentifiers; compareVersions orders
 * parsed versions, using compareIdentifiers for pre-release parts; versionFromTag finds where a
 * version starts inside a tag and hands the rest to parseVersion.
 */
#include "update/semver.hpp"

#include <charconv>

#include "core/strings.hpp"

namespace vr::update {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool allDigits(std::string_view s) {
  for (char c : s)
    if (!isDigit(c)) return false;
  return !s.empty();
}

// The digit and leading-zero checks run first, so "01" fails as a leading zero; std::from_chars
// reports values above 2^64-1 as out of range, which becomes "too large".
core::Result<uint64_t> parseNumber(std::string_view s, std::string_view what) {
  if (!allDigits(s)) return core::fail(core::errorf("{} version {} is not a number", what, core::quote(s)));
  if (s.size() > 1 && s.front() == '0')
    return core::fail(core::errorf("{} version {} has a leading zero", what, core::quote(s)));
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size())
    return core::fail(core::errorf("{} version {} is too large", what, core::quote(s)));
  return v;
}

// Leading zeros are refused only in numeric pre-release identifiers; a build identifier such as
// "007" is kept as written.
core::Result<std::vector<std::string>> parseIdentifiers(std::string_view s, bool preRelease) {
  std::string_view what = preRelease ? "pre-release" : "build metadata";
  std::vector<std::string> out;
  for (const std::string& id : core::split(s, ".")) {
    if (id.empty()) return core::fail(core::errorf("{} has an empty identifier", what));
    for (char c : id)
      if (!isIdentChar(c)) return core::fail(core::errorf("{} {} has an invalid character", what, core::quote(id)));
    if (preRelease && allDigits(id) && id.size() > 1 && id.front() == '0')
      return core::fail(core::errorf("pre-release identifier {} has a leading zero", core::quote(id)));
    out.push_back(id);
  }
  return out;
}

// Ranks "9" below "10" by length and "12" below "19" by text; a numeric identifier ranks below any
// alphanumeric one.
int compareIdentifiers(const std::string& a, const std::string& b) {
  bool an = allDigits(a), bn = allDigits(b);
  if (an && bn) {
    // Neither has leading zeros, so the longer one is the larger number.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an) return -1;
  if (bn) return 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::string Version::text() const {
  std::string s = fmt::format("{}.{}.{}", major, minor, patch);
  if (!preRelease.empty()) s += "-" + core::joinStrings(preRelease, ".");
  if (!build.empty()) s += "+" + core::joinStrings(build, ".");
  return s;
}

core::Result<Version> parseVersion(std::string_view text) {
  if (text.empty()) return core::fail(core::errorf("empty version"));
  std::string_view s = text;
  // Only one lower-case "v" is dropped: "vv1.0.0" and "V1.0.0" fail as not a number.
  if (s.front() == 'v') s.remove_prefix(1);

  std::string_view core = s, pre, build;
  bool hasPre = false, hasBuild = false;
  // The "+" is split off first, so a "-" inside build metadata stays there: "1.2.3+b-1" has no
  // pre-release, while "1.2.3-rc-1" has the single identifier "rc-1".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    hasBuild = true;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    hasPre = true;
  }

  Version v;
  // One or two parts leave the remaining fields at 0: "v1.2-rc.1+b.5" gives 1.2.0-rc.1+b.5.
  std::vector<std::string> parts = core::split(core, ".");
  if (parts.size() > 3) return core::fail(core::errorf("version {} has more than three parts", core::quote(text)));
  static constexpr std::string_view kNames[] = {"major", "minor", "patch"};
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < parts.size(); ++i) {
    auto n = parseNumber(parts[i], kNames[i]);
    if (!n) return core::fail(core::errorf("invalid version {}: {}", core::quote(text), n.error().message()));
    *fields[i] = *n;
  }
  if (hasPre) {
    auto ids = parseIdentifiers(pre, true);
    if (!ids) return core::fail(core::errorf("invalid version {}: {}", core::quote(text), ids.error().message()));
    v.preRelease = std::move(*ids);
  }
  if (hasBuild) {
    auto ids = parseIdentifiers(build, false);
    if (!ids) return core::fail(core::errorf("invalid version {}: {}", core::quote(text), ids.error().message()));
    v.build = std::move(*ids);
  }
  return v;
}

int compareVersions(const Version& a, const Version& b) {
  auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // With equal numbers, no pre-release ranks higher: 1.0.0-rc.1 is below 1.0.0.
  if (a.preRelease.empty() || b.preRelease.empty()) {
    if (a.preRelease.empty() && b.preRelease.empty()) return 0;
    return a.preRelease.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < a.preRelease.size() && i < b.preRelease.size(); ++i)
    if (int c = compareIdentifiers(a.preRelease[i], b.preRelease[i])) return c;
  // When all shared identifiers are equal, the longer list wins: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  return cmp(a.preRelease.size(), b.preRelease.size());
}

std::optional<Version> versionFromTag(std::string_view tag) {
  // Find the first position where digits '.' digits '.' digits begins.
  for (size_t start = 0; start < tag.size(); ++start) {
    // A start must not follow a digit: in "build42-1.4.0" the scan tries "42", which has no "."
    // after it, skips "2", and matches at "1.4.0".
    if (!isDigit(tag[start]) || (start > 0 && isDigit(tag[start - 1]))) continue;
    size_t i = start;
    int groups = 0;
    while (groups < 3) {
      size_t digits = i;
      while (i < tag.size() && isDigit(tag[i])) ++i;
      if (i == digits) break;
      ++groups;
      if (groups < 3) {
        if (i >= tag.size() || tag[i] != '.') break;
        ++i;
      }
    }
    if (groups == 3) {
      auto v = parseVersion(tag.substr(start));
      if (!v) return std::nullopt;
      return *v;
    }
  }
  return std::nullopt;
}

}  // namespace vr::update

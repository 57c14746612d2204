/*
 * Tests the version parsing and ordering used to rank release tags. parseVersion accepts an
 * optional leading "v" and a missing minor or patch part, and produces canonical text.
 * compareVersions orders parsed versions by semver precedence, and versionFromTag finds a version
 * inside a release tag.
 */
#include <gtest/gtest.h>

#include "update/semver.hpp"

namespace vr::update {
namespace {

// A missing minor or patch part becomes zero and the "v" is dropped. The major part may reach the
// largest 64-bit unsigned value.
TEST(ParseVersion, AcceptsLenientFormsAndGivesCanonicalText) {
  struct Case {
    std::string in, text;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.3"},
      {"v1.2.3", "1.2.3"},
      {"1.2", "1.2.0"},
      {"v2", "2.0.0"},
      {"0.10.0", "0.10.0"},
      {"1.0.0-rc.1", "1.0.0-rc.1"},
      {"v1.0.0-alpha-beta.0+build.7", "1.0.0-alpha-beta.0+build.7"},
      {"1.0.0+001", "1.0.0+001"},  // build identifiers may have leading zeros
      {"1.2-beta", "1.2.0-beta"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& c : cases) {
    auto v = parseVersion(c.in);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error().message();
    EXPECT_EQ(v->text(), c.text) << c.in;
  }
}

// Refused forms include extra or empty parts, leading zeros in numeric parts and in numeric
// pre-release identifiers, empty pre-release or build parts, characters other than letters, digits
// and hyphens, surrounding spaces, a doubled or upper-case prefix, and a major part one past the
// 64-bit limit.
TEST(ParseVersion, RefusesMalformedVersions) {
  const char* cases[] = {"",
                         "v",
                         "dev",
                         "1.2.3.4",
                         "1..3",
                         "01.2.3",
                         "1.02.3",
                         "1.2.3-",
                         "1.2.3+",
                         "1.2.3-a..b",
                         "1.2.3-01",
                         "1.2.3-a_b",
                         " 1.2.3",
                         "1.2.3 ",
                         "vv1.2.3",
                         "V1.2.3",
                         "1.2.x",
                         "-1.2.3",
                         "18446744073709551616.0.0"};
  for (const char* c : cases) EXPECT_FALSE(parseVersion(c).has_value()) << '"' << c << '"';
}

// The message quotes the whole input and then the offending part.
TEST(ParseVersion, ErrorNamesTheFault) {
  auto v = parseVersion("1.02.3");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message(), R"(invalid version "1.02.3": minor version "02" has a leading zero)");
}

TEST(CompareVersions, FollowsSemverPrecedence) {
  // Each line is strictly lower than the next (the semver 2.0 example chain
  // and the numeric cases around it).
  const char* ordered[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                           "1.0.0",      "1.0.1",        "1.2.0",         "1.10.0",
                           "2.0.0",      "10.0.0"};
  // Each neighbouring pair is checked in both directions, so the comparison must be antisymmetric
  // along the chain, not just ordered one way.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parseVersion(ordered[i]);
    auto b = parseVersion(ordered[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(compareVersions(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compareVersions(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
  }
}

TEST(CompareVersions, IgnoresBuildMetadataAndPrefix) {
  struct Case {
    std::string a, b;
  };
  // Build metadata, the v prefix and an omitted patch part all leave the order unchanged.
  const Case equal[] = {{"1.2.3+a", "1.2.3+b"}, {"v1.2.3", "1.2.3"}, {"1.2", "1.2.0"}, {"1.0.0-rc.1+x", "1.0.0-rc.1"}};
  for (const auto& c : equal) {
    auto a = parseVersion(c.a);
    auto b = parseVersion(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(compareVersions(*a, *b), 0) << c.a << " == " << c.b;
  }
}

// Only the first dotted digit triple is tried, and the text from it to the end of the tag must
// parse as a version. A trailing word or a fourth part therefore leaves the tag with no version at
// all.
TEST(VersionFromTag, TakesTheFirstDigitTripleAndTheRest) {
  struct Case {
    std::string tag;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"v1.4.0", "1.4.0"},
      {"1.4.0", "1.4.0"},
      {"release-1.4.0", "1.4.0"},
      {"cli-v2.0.0-rc.1", "2.0.0-rc.1"},
      {"v10.20.30+meta", "10.20.30+meta"},
      {"build7-1.2.3", "1.2.3"},  // "7-1" is no triple; the first one is 1.2.3
      {"x1.2y3.4.5", "3.4.5"},
      {"v1.4", std::nullopt},  // no triple
      {"latest", std::nullopt},
      {"v1.4.0 final", std::nullopt},  // the rest is not a version
      {"v1.2.3.4", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = versionFromTag(c.tag);
    ASSERT_EQ(v.has_value(), c.text.has_value()) << c.tag;
    if (v) {
      EXPECT_EQ(v->text(), *c.text) << c.tag;
    }
  }
}

}  // namespace
}  // namespace vr::update

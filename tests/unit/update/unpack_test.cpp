/*
 * Tests how an executable is picked out of a downloaded release asset. matchesExecutableName
 * decides whether a file name is the wanted command, optionally followed by a version, an OS and
 * architecture pair and ".exe". extractExecutable reads the asset as the archive or compressed
 * file its ending names, and returns the bytes of the first regular entry whose name matches. The
 * makeZip, makeTarGz and similar helpers build assets in memory. One test cross-checks the matcher
 * against a std::regex built from the same grammar, over thousands of generated names.
 */
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_github.hpp"
#include "update/unpack.hpp"

namespace vr::update {
namespace {

using namespace vr::update::testing;

// The command, OS and architecture that names are matched against, unless a test builds its own.
const ExecutableName kWant{"velmor-registry", "linux", "amd64"};
// A small shell script, so extracted bytes can be compared as plain text.
const std::string kExe = "#!/bin/sh\necho 1.4.0\n";

// A version may follow the command directly or after "_" or "-", with an optional single v, and
// must be a full three-part semver. The platform part needs this OS and architecture joined by "_"
// or "-". Only ".exe" may end the name.
TEST(MatchesExecutableName, AcceptsTheCommandWithOptionalVersionAndPlatform) {
  struct Case {
    std::string name;
    bool match;
  };
  const Case cases[] = {
      {"velmor-registry", true},
      {"velmor-registry.exe", true},
      {"velmor-registry_1.4.0", true},
      {"velmor-registry-v1.4.0", true},
      {"velmor-registryv1.4.0", true},
      {"velmor-registry_v1.4.0-rc.1+build.5", true},
      {"velmor-registry_linux_amd64", true},
      {"velmor-registry-linux-amd64", true},
      {"velmor-registrylinux_amd64", true},
      {"velmor-registry_1.4.0_linux_amd64", true},
      {"velmor-registry-v1.4.0-linux-amd64.exe", true},
      {"velmor-registry_1.4.0-rc--linux-amd64", true},  // the pre-release may end in "-"
      {"velmor-registry_1.4.0+build_linux_amd64", true},
      {"velmor-registry_1.4.0-0a.exe", true},
      {"velmor-registry_1.4.0-01", false},  // a numeric identifier without leading zeros
      {"velmor-registry_01.4.0", false},
      {"velmor-registry_1.4.0-rc..1", false},
      {"velmor-registry_1.4.0.5", false},
      {"velmor-registry_vv1.4.0", false},
      {"velmor-registry__1.4.0", false},
      {"Velmor-Registry", false},              // letter case counts
      {"velmor-registry_linux_arm64", false},  // another architecture
      {"velmor-registry_windows_amd64", false},
      {"velmor-registry_1.4", false},  // a version needs three parts
      {"velmor-registry.sh", false},
      {"velmor-registry_", false},
      {"velmor-registry-old", false},
      {"xvelmor-registry", false},
      {"velmor-registry_linux_amd64.exe.bak", false},
      {"README.md", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matchesExecutableName(c.name, kWant), c.match) << c.name;
}

// The dot and the plus in the command must match only themselves, not act as pattern characters.
TEST(MatchesExecutableName, TreatsTheCommandLiterally) {
  ExecutableName want{"vr.x+1", "linux", "amd64"};
  EXPECT_TRUE(matchesExecutableName("vr.x+1", want));
  EXPECT_FALSE(matchesExecutableName("vrax+1", want));
  EXPECT_FALSE(matchesExecutableName("vr.xx1", want));
}

// The names the matcher takes are exactly those of the regular expression
// it replaced (kept here as the reference): every combination of typical and
// broken parts, and random tails over the characters that matter.
TEST(MatchesExecutableName, AgreesWithTheRegularExpression) {
  // Backslash-escapes every character that has a meaning in the regex grammar, plus "-" and "/",
  // so the command, OS and architecture match as literal text in the reference expression.
  auto escaped = [](std::string_view s) {
    std::string out;
    for (char c : s) {
      if (std::string_view("\\^$.|?*+()[]{}-/").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
    return out;
  };
  // Three numeric parts without leading zeros, then optional pre-release identifiers (numeric
  // without leading zeros, or containing a letter or hyphen), then optional build identifiers.
  const std::string semver =
      R"((0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*))"
      R"((-(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)(\.(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*))*)?)"
      R"((\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?)";
  // The version, platform and ending lists mix well-formed pieces with near misses, and every
  // combination of the three is tried.
  const std::vector<std::string> versions = {"",
                                             "1.2.3",
                                             "_1.2.3",
                                             "-v1.2.3",
                                             "v1.2.3",
                                             "_v01.2.3",
                                             "-1.2.3-rc.1",
                                             "1.2.3-rc.01",
                                             "1.2.3-0a.1",
                                             "1.2.3+build.5",
                                             "1.2.3-alpha-1+b-2.x",
                                             "1.2",
                                             "1.2.3.4",
                                             "-",
                                             "_",
                                             "v",
                                             "1.2.3-",
                                             "1.2.3+",
                                             "1.2.3-.a",
                                             "--1.2.3",
                                             "_-1.2.3",
                                             "vv1.2.3",
                                             "0.0.0-0",
                                             "10.20.30-x-y-z.--",
                                             "1.2.3+-",
                                             "1.2.3-+",
                                             "1.2.3-a..b",
                                             "01.2.3"};
  const std::vector<std::string> platforms = {
      "",       "_linux_amd64", "-linux-amd64",  "linux_amd64", "_linux-amd64", "__linux_amd64", "_linux_amd64_",
      "_linux", "_amd64",       "-darwin_amd64", "_linuxamd64", "linux-amd64-"};
  const std::vector<std::string> exes = {"", ".exe", ".EXE", ".exe.exe", "exe"};
  // A fixed seed makes the random names repeat on every run, so a failure can be reproduced.
  std::mt19937 random(20261217);  // fixed: the same names on every run
  // The alphabet holds the separators, digits, the prefix letters and the letters of linux, amd64
  // and exe, so random tails often come close to a valid name.
  const std::string alphabet = "0123456789.-_+vVxlinuamd64e";
  // The second command contains "." and "+", so escaping is checked too.
  for (const ExecutableName& want : {kWant, ExecutableName{"vr.x+1", "linux", "amd64"}}) {
    // Anchored at both ends: the command, then an optional separator, v and version, then an
    // optional separated OS-architecture pair, then an optional ".exe".
    const std::regex reference("^" + escaped(want.command) + "([_-]?v?" + semver + ")?([_-]?" + escaped(want.os) +
                               "[_-]" + escaped(want.arch) + ")?(\\.exe)?$");
    std::vector<std::string> names;
    for (const auto& v : versions)
      for (const auto& p : platforms)
        for (const auto& e : exes) names.push_back(want.command + v + p + e);
    for (int i = 0; i < 20000; ++i) {
      // Tails run from 0 to 23 characters.
      std::string tail(random() % 24, ' ');
      for (char& c : tail) c = alphabet[random() % alphabet.size()];
      names.push_back(want.command + tail);
    }
    size_t matched = 0;
    for (const std::string& name : names) {
      const bool expected = std::regex_match(name, reference);
      matched += expected ? 1 : 0;
      // ASSERT stops at the first disagreement, so one differing name is reported instead of
      // thousands.
      ASSERT_EQ(matchesExecutableName(name, want), expected) << name;
    }
    // This guard keeps the table from being nearly all non-matches, which would let a matcher that
    // rejects everything pass.
    EXPECT_GT(matched, size_t{100});  // the table reaches the matching side too
  }
}

// Every asset kind holds the same script: inside a zip or tar archive, compressed alone, or as the
// raw asset with no ending. For the plain gzip files, the name stored in the gzip header must
// itself match.
TEST(ExtractExecutable, ReadsEveryAssetKind) {
  const std::vector<Entry> tree = {{"README.md", "read me"}, {"dist/velmor-registry", kExe}};
  struct Case {
    std::string assetName, asset;
  };
  std::vector<Case> cases = {
      {"velmor-registry_1.4.0_linux_amd64.zip", makeZip(tree)},
      {"velmor-registry_1.4.0_linux_amd64.tar.gz", makeTarGz(tree)},
      {"velmor-registry_1.4.0_linux_amd64.tgz", makeTarGz(tree)},
      {"velmor-registry_linux_amd64.gz", makeGzip(kExe, "velmor-registry")},
      {"velmor-registry_linux_amd64.gzip", makeGzip(kExe, "velmor-registry_1.4.0_linux_amd64")},
      {"velmor-registry_linux_amd64", kExe},
  };
#ifndef _WIN32
  // The Windows build has gzip only: it can neither write nor read xz and
  // bzip2 (tests/windows/update checks that it refuses them).
  cases.insert(cases.end(), {
                                {"velmor-registry_1.4.0_linux_amd64.tar.xz", makeTarXz(tree)},
                                {"velmor-registry_linux_amd64.xz", makeXz(kExe)},
                                {"velmor-registry_linux_amd64.bz2", makeBzip2(kExe)},
                            });
#endif
  for (const auto& c : cases) {
    auto exe = extractExecutable(c.asset, c.assetName, kWant);
    ASSERT_TRUE(exe.has_value()) << c.assetName << ": " << exe.error().message();
    EXPECT_EQ(*exe, kExe) << c.assetName;
  }
}

// The first entry named like the command is a symbolic link and is skipped, and the .md entry does
// not match. The first matching regular file is returned even though a plainer name comes after
// it.
TEST(ExtractExecutable, TakesTheFirstMatchingRegularFileInArchiveOrder) {
  std::string tar = makeTarGz({{"velmor-registry", "/etc/passwd", true},  // a link is not the executable
                               {"docs/velmor-registry.md", "docs"},
                               {"a/velmor-registry_linux_amd64", "first"},
                               {"b/velmor-registry", "second"}});
  auto exe = extractExecutable(tar, "x_linux_amd64.tar.gz", kWant);
  ASSERT_TRUE(exe.has_value()) << exe.error().message();
  EXPECT_EQ(*exe, "first");
}

TEST(ExtractExecutable, EntryPathsAreOnlyCompared) {
  // A hostile entry path still yields only its bytes: nothing is written anywhere.
  std::string zip = makeZip({{"../../../tmp/velmor-registry", kExe}});
  auto exe = extractExecutable(zip, "x_linux_amd64.zip", kWant);
  ASSERT_TRUE(exe.has_value()) << exe.error().message();
  EXPECT_EQ(*exe, kExe);
}

// When nothing matches, the message names the command and the asset; for a gzip file it also
// quotes the stored name, even an empty one. Every case carries the kErrExecutableNotFound
// identity.
TEST(ExtractExecutable, ReportsAMissingExecutable) {
  struct Case {
    std::string assetName, asset, message;
  };
  const Case cases[] = {
      {"x_linux_amd64.zip", makeZip({{"other-tool", kExe}}),
       R"(executable not found: no entry named like "velmor-registry" in "x_linux_amd64.zip")"},
      {"x_linux_amd64.tar.gz", makeTarGz({{"velmor-registry_linux_arm64", kExe}}),
       R"(executable not found: no entry named like "velmor-registry" in "x_linux_amd64.tar.gz")"},
      {"x_linux_amd64.gz", makeGzip(kExe, "other-tool"),
       R"(executable not found: gzip file name "other-tool" in "x_linux_amd64.gz" does not match "velmor-registry")"},
      {"x_linux_amd64.gz", makeGzip(kExe, ""),
       R"(executable not found: gzip file name "" in "x_linux_amd64.gz" does not match "velmor-registry")"},
  };
  for (const auto& c : cases) {
    auto exe = extractExecutable(c.asset, c.assetName, kWant);
    ASSERT_FALSE(exe.has_value()) << c.assetName;
    EXPECT_EQ(exe.error().message(), c.message);
    EXPECT_TRUE(core::is(exe.error(), kErrExecutableNotFound));
  }
}

// Plain bytes under a compressed ending, truncated data and one format under another's ending must
// all fail, and the message must quote the asset name.
TEST(ExtractExecutable, RefusesAssetsThatAreNotWhatTheirNameSays) {
  struct Case {
    std::string assetName, asset;
  };
  std::vector<Case> cases = {
      {"x_linux_amd64.xz", kExe},  // plain bytes named .xz
      {"x_linux_amd64.zip", "PK\x03\x04 cut short"},
      {"x_linux_amd64.gz", std::string("\x1f\x8b\x08\x08velmor-registry", 19)},  // name never ends
      {"x_linux_amd64.tar.gz", makeTarGz({{"velmor-registry", kExe}}).substr(0, 30)},
  };
#ifndef _WIN32
  // The Windows build cannot write xz.
  cases.insert(cases.end(), {
                                {"x_linux_amd64.bz2", makeXz(kExe)},  // xz named .bz2
                                {"x_linux_amd64.tar.gz", makeTarXz({{"velmor-registry", kExe}})},
                            });
#endif
  for (const auto& c : cases) {
    auto exe = extractExecutable(c.asset, c.assetName, kWant);
    ASSERT_FALSE(exe.has_value()) << c.assetName;
    EXPECT_NE(exe.error().message().find("\"" + c.assetName + "\""), std::string::npos) << exe.error().message();
  }
}

// Endings here are compared case-sensitively, unlike findAsset's lower-cased match, so the zip
// bytes come back unchanged.
TEST(ExtractExecutable, EndingsAreMatchedWithExactLetterCase) {
  // ".ZIP" is not ".zip": the asset is taken as the executable itself.
  std::string zip = makeZip({{"velmor-registry", kExe}});
  auto exe = extractExecutable(zip, "X_LINUX_AMD64.ZIP", kWant);
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(*exe, zip);
}

}  // namespace
}  // namespace vr::update

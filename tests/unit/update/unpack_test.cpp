#include <gtest/gtest.h>

#include "support/fake_github.hpp"
#include "update/unpack.hpp"

namespace vr::update {
namespace {

using namespace vr::update::testing;

const ExecutableName kWant{"velmor-registry", "linux", "amd64"};
const std::string kExe = "#!/bin/sh\necho 1.4.0\n";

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

TEST(MatchesExecutableName, TreatsTheCommandLiterally) {
  ExecutableName want{"vr.x+1", "linux", "amd64"};
  EXPECT_TRUE(matchesExecutableName("vr.x+1", want));
  EXPECT_FALSE(matchesExecutableName("vrax+1", want));
  EXPECT_FALSE(matchesExecutableName("vr.xx1", want));
}

TEST(ExtractExecutable, ReadsEveryAssetKind) {
  const std::vector<Entry> tree = {{"README.md", "read me"}, {"dist/velmor-registry", kExe}};
  struct Case {
    std::string assetName, asset;
  };
  const Case cases[] = {
      {"velmor-registry_1.4.0_linux_amd64.zip", makeZip(tree)},
      {"velmor-registry_1.4.0_linux_amd64.tar.gz", makeTarGz(tree)},
      {"velmor-registry_1.4.0_linux_amd64.tgz", makeTarGz(tree)},
      {"velmor-registry_1.4.0_linux_amd64.tar.xz", makeTarXz(tree)},
      {"velmor-registry_linux_amd64.gz", makeGzip(kExe, "velmor-registry")},
      {"velmor-registry_linux_amd64.gzip", makeGzip(kExe, "velmor-registry_1.4.0_linux_amd64")},
      {"velmor-registry_linux_amd64.xz", makeXz(kExe)},
      {"velmor-registry_linux_amd64.bz2", makeBzip2(kExe)},
      {"velmor-registry_linux_amd64", kExe},
  };
  for (const auto& c : cases) {
    auto exe = extractExecutable(c.asset, c.assetName, kWant);
    ASSERT_TRUE(exe.has_value()) << c.assetName << ": " << exe.error().message();
    EXPECT_EQ(*exe, kExe) << c.assetName;
  }
}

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

TEST(ExtractExecutable, RefusesAssetsThatAreNotWhatTheirNameSays) {
  struct Case {
    std::string assetName, asset;
  };
  const Case cases[] = {
      {"x_linux_amd64.xz", kExe},           // plain bytes named .xz
      {"x_linux_amd64.bz2", makeXz(kExe)},  // xz named .bz2
      {"x_linux_amd64.tar.gz", makeTarXz({{"velmor-registry", kExe}})},
      {"x_linux_amd64.zip", "PK\x03\x04 cut short"},
      {"x_linux_amd64.gz", std::string("\x1f\x8b\x08\x08velmor-registry", 19)},  // name never ends
      {"x_linux_amd64.tar.gz", makeTarGz({{"velmor-registry", kExe}}).substr(0, 30)},
  };
  for (const auto& c : cases) {
    auto exe = extractExecutable(c.asset, c.assetName, kWant);
    ASSERT_FALSE(exe.has_value()) << c.assetName;
    EXPECT_NE(exe.error().message().find("\"" + c.assetName + "\""), std::string::npos) << exe.error().message();
  }
}

TEST(ExtractExecutable, EndingsAreMatchedWithExactLetterCase) {
  // ".ZIP" is not ".zip": the asset is taken as the executable itself.
  std::string zip = makeZip({{"velmor-registry", kExe}});
  auto exe = extractExecutable(zip, "X_LINUX_AMD64.ZIP", kWant);
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(*exe, zip);
}

}  // namespace
}  // namespace vr::update

// `update` of velmor-registry.exe under Wine, between two of our own Windows
// releases: the program at 1.0.0 and 1.1.0 (tests/release/program_main.cpp,
// which points `update` at VR_TEST_GITHUB_API), each packed into its zip by
// scripts/package-windows as a release packs it, served from a stand-in for
// GitHub's API and storage beside the Linux assets of the same release.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/fake_github.hpp"
#include "windows/e2e/wine_support.hpp"

namespace vr::test::wine {
namespace {

namespace fs = std::filesystem;
using update::testing::FakeAsset;
using update::testing::FakeGitHub;
using update::testing::FakeRelease;

const std::string kOld = "1.0.0";
const std::string kNew = "1.1.0";

// The zips of the fixture "windows-packages", one folder per version.
std::string zipPath(const std::string& version) {
  const char* dir = std::getenv("VR_WINDOWS_PACKAGES");
  if (dir == nullptr || *dir == '\0') throw std::runtime_error("VR_WINDOWS_PACKAGES is not set (ctest sets it)");
  return std::string(dir) + "/" + version + "/velmor-registry_" + version + "_windows_amd64.zip";
}

// Release v<version> as it is published: the Linux assets first (stand-ins
// here), the Windows zip, and checksums.txt over all of them.
FakeRelease release(const std::string& version) {
  std::vector<FakeAsset> assets = {
      {"velmor-registry_" + version + "_amd64.deb", "a Debian package"},
      {"velmor-registry_" + version + "_linux_amd64.tar.gz", "a tarball"},
      {"velmor-registry_" + version + "_windows_amd64.zip", readFile(zipPath(version))},
  };
  std::string sums;
  for (const FakeAsset& a : assets) sums += update::testing::checksumLine(a.name, a.body);
  assets.push_back({"checksums.txt", sums});
  return FakeRelease{"v" + version, assets};
}

// The program of a release's zip, unpacked into `dir`.
std::string unpack(const std::string& version, const TempDir& dir) {
  EXPECT_EQ(run({"unzip", "-q", zipPath(version), "-d", dir.path()}).exitCode, 0);
  return dir.sub("velmor-registry_" + version + "_windows_amd64/velmor-registry.exe");
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WineUpdate, TheOlderReleaseFindsAndInstallsTheNewerZip) {
  Home home;
  FakeGitHub gh({release(kNew), release(kOld)});  // newest first, as GitHub lists them
  TempDir install;
  const std::string program = unpack(kOld, install);
  const fs::path folder = fs::path(program).parent_path();
  const std::string oldBytes = readFile(program);
  RunOptions opts;
  opts.env["VR_TEST_GITHUB_API"] = gh.apiUrl();
  auto runIt = [&](const std::vector<std::string>& args) { return runWindowsProgram(program, args, opts); };
  EXPECT_EQ(runIt({"-v"}).out, kOld + "\n");

  auto check = runIt({"update", "--check"});
  EXPECT_EQ(check.exitCode, 0) << check.err;
  EXPECT_EQ(check.out, "velmor-registry " + kNew + " is available (current: " + kOld +
                           "). Run velmor-registry update to install it.\n");
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(listing(folder), (std::vector<std::string>{"README.md", "completions", "velmor-registry.exe"}));
  EXPECT_FALSE(fs::exists(home.sub(".velmor-registry"))) << "--check takes no lock and writes nothing";

  auto update = runIt({"update"});
  EXPECT_EQ(update.exitCode, 0) << update.err;
  EXPECT_EQ(update.out, "Updated velmor-registry to " + kNew + ".\n");
  EXPECT_EQ(update.err, "");

  // The newer program is in place, byte for byte the one in its zip. The
  // one that ran the update could not be deleted while it ran: it stays
  // beside it as the old file.
  EXPECT_EQ(runIt({"-v"}).out, kNew + "\n");
  TempDir unpacked;
  EXPECT_TRUE(readFile(program) == readFile(unpack(kNew, unpacked)));
  EXPECT_EQ(listing(folder),
            (std::vector<std::string>{".velmor-registry.exe.old", "README.md", "completions", "velmor-registry.exe"}));
  EXPECT_TRUE(readFile((folder / ".velmor-registry.exe.old").string()) == oldBytes);
  EXPECT_TRUE(fs::exists(home.sub(".velmor-registry/locks"))) << "the update lock lives in %USERPROFILE%";

  auto again = runIt({"update"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, "velmor-registry " + kNew + " is already up to date.\n");
  // Both downloads (the zip and checksums.txt) went through the storage host.
  EXPECT_EQ(gh.storageRequests().size(), 2u);
}

// A program below winget's or Homebrew's folders belongs to them: refused
// before GitHub is asked, with or without --check, and left as it is.
TEST(WineUpdate, AProgramThatAPackageManagerOwnsIsRefused) {
  Home home;
  FakeGitHub gh({release(kNew)});
  TempDir unpacked;
  const std::string source = unpack(kOld, unpacked);
  TempDir dir;
  const std::string winget =
      "velmor-registry: error: this executable is managed by winget; run winget upgrade Ostrelle.VelmorRegistryCLI\n";
  const std::string brew =
      "velmor-registry: error: this executable is managed by Homebrew; run brew upgrade velmor-registry\n";
  struct Case {
    std::string rel;
    std::string err;
  };
  const Case cases[] = {
      {"AppData/Local/Microsoft/WinGet/Packages/Ostrelle.VelmorRegistryCLI_Microsoft.Winget.Source_8wekyb3d8bbwe/"
       "velmor-registry.exe",
       winget},
      {"brew/Cellar/velmor-registry/1.0.0/bin/velmor-registry.exe", brew},
  };
  for (const Case& c : cases) {
    const std::string program = dir.sub(c.rel);
    fs::create_directories(fs::path(program).parent_path());
    fs::copy_file(source, program);
    RunOptions opts;
    opts.env["VR_TEST_GITHUB_API"] = gh.apiUrl();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"update"}, {"update", "--check"}}) {
      SCOPED_TRACE(c.rel + " " + args.back());
      auto r = runWindowsProgram(program, args, opts);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(listing(fs::path(program).parent_path()), std::vector<std::string>{"velmor-registry.exe"});
  }
  EXPECT_TRUE(gh.apiRequests().empty());
  EXPECT_FALSE(fs::exists(home.sub(".velmor-registry")));
}

}  // namespace
}  // namespace vr::test::wine

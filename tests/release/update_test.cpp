// `update` between two of our own packaged releases: two builds of the
// program at other versions, packaged by scripts/package and published on a
// local stand-in for GitHub's API and storage exactly as a release page lists
// them (asset names, checksums.txt, download URLs). The older one, unpacked
// from its tarball, finds and installs the newer; installed from the .deb, it
// leaves the upgrade to apt.
#include <sys/utsname.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/strings.hpp"
#include "support/fake_github.hpp"
#include "support/testutil.hpp"

namespace vr::test {
namespace {

namespace fs = std::filesystem;
using update::testing::FakeAsset;
using update::testing::FakeGitHub;
using update::testing::FakeRelease;

const std::string kOld = VR_OLD_RELEASE_VERSION;
const std::string kNew = VR_NEW_RELEASE_VERSION;

std::string debArch() {
  struct utsname u {};
  ::uname(&u);
  return std::string(u.machine) == "aarch64" ? "arm64" : "amd64";
}

// Every file that the fixture "packages" wrote for `which` (old, new), as
// the assets of release v<version>.
FakeRelease packagedRelease(const std::string& which, const std::string& version) {
  const std::string dist = std::string(VR_PACKAGES_DIR) + "/" + which;
  FakeRelease release{"v" + version, {}};
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dist)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) release.assets.push_back(FakeAsset{name, readFile(dist + "/" + name)});
  return release;
}

struct ReleaseUpdateTest : ::testing::Test {
  void SetUp() override {
    for (const FakeRelease& r : releases) ASSERT_EQ(r.assets.size(), 3u) << r.tag;
  }

  RunResult runAt(const std::string& program, const std::vector<std::string>& args, const std::string& api,
                  const std::string& dpkgRoot = "") {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions opts;
    opts.env["HOME"] = home.path();
    opts.env["VR_TEST_GITHUB_API"] = api;
    if (!dpkgRoot.empty()) opts.env["VR_TEST_DPKG_ROOT"] = dpkgRoot;
    opts.unsetEnv = {"GITHUB_TOKEN"};
    return run(argv, opts);
  }

  std::string tarball(const std::string& version) {
    return "velmor-registry_" + version + "_linux_" + debArch() + ".tar.gz";
  }
  std::string deb(const std::string& version) { return "velmor-registry_" + version + "_" + debArch() + ".deb"; }

  std::string dist(const std::string& which, const std::string& name) {
    return std::string(VR_PACKAGES_DIR) + "/" + which + "/" + name;
  }

  TempDir home;
  // Listed newest first, as GitHub does.
  const std::vector<FakeRelease> releases = {packagedRelease("new", kNew), packagedRelease("old", kOld)};
};

TEST_F(ReleaseUpdateTest, TheOlderReleaseFindsAndInstallsTheNewer) {
  FakeGitHub gh(releases);
  TempDir install;
  ASSERT_EQ(run({"tar", "-xzf", dist("old", tarball(kOld)), "-C", install.path()}).exitCode, 0);
  const std::string program = install.sub("velmor-registry_" + kOld + "_linux_" + debArch() + "/velmor-registry");
  EXPECT_EQ(runAt(program, {"-v"}, gh.apiUrl()).out, kOld + "\n");

  auto check = runAt(program, {"update", "--check"}, gh.apiUrl());
  EXPECT_EQ(check.exitCode, 0) << check.err;
  EXPECT_EQ(check.out, "velmor-registry " + kNew + " is available (current: " + kOld +
                           "). Run velmor-registry update to install it.\n");
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(runAt(program, {"-v"}, gh.apiUrl()).out, kOld + "\n");  // --check changed nothing

  auto update = runAt(program, {"update"}, gh.apiUrl());
  EXPECT_EQ(update.exitCode, 0) << update.err;
  EXPECT_EQ(update.out, "Updated velmor-registry to " + kNew + ".\n");
  EXPECT_EQ(update.err, "");

  // The newer program is in place, byte for byte the one in its tarball.
  auto version = runAt(program, {"-v"}, gh.apiUrl());
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, kNew + "\n");
  TempDir unpacked;
  ASSERT_EQ(run({"tar", "-xzf", dist("new", tarball(kNew)), "-C", unpacked.path()}).exitCode, 0);
  EXPECT_TRUE(readFile(program) ==
              readFile(unpacked.sub("velmor-registry_" + kNew + "_linux_" + debArch() + "/velmor-registry")));
  EXPECT_EQ(modeOf(program), 0755u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(fs::path(program).parent_path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"README.md", "completions", "velmor-registry", "velmor-registry.1"}));

  auto again = runAt(program, {"update"}, gh.apiUrl());
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out, "velmor-registry " + kNew + " is already up to date.\n");
  // Both downloads (asset and checksums.txt) went through the storage host.
  EXPECT_EQ(gh.storageRequests().size(), 2u);
}

// Installed from our .deb (unpacked into a throwaway root whose dpkg
// database lists its files, as `dpkg --root` leaves it): update refuses and
// names the apt command, --check still reports the newer release with it.
TEST_F(ReleaseUpdateTest, TheDebianPackageLeavesTheUpgradeToApt) {
  FakeGitHub gh(releases);
  TempDir root;
  const std::string debFile = dist("old", deb(kOld));
  ASSERT_EQ(run({"dpkg-deb", "--extract", debFile, root.path()}).exitCode, 0);
  auto contents = run({"dpkg-deb", "--fsys-tarfile", debFile});
  RunOptions tarInput;
  tarInput.stdinData = contents.out;
  auto listed = run({"tar", "-t"}, tarInput);
  std::string list;
  for (std::string line : core::split(listed.out, "\n")) {
    if (line.empty() || line == "./") continue;
    if (line.ends_with("/")) line.pop_back();
    list += line.substr(1) + "\n";  // "./usr/bin/x" -> "/usr/bin/x"
  }
  writeFile(root.sub("var/lib/dpkg/info/velmor-registry.list"), list);
  const std::string program = root.sub("usr/bin/velmor-registry");

  auto update = runAt(program, {"update"}, gh.apiUrl(), root.path());
  EXPECT_EQ(update.exitCode, 1);
  EXPECT_EQ(update.out, "");
  EXPECT_EQ(
      update.err,
      "velmor-registry: error: this executable belongs to the Debian package velmor-registry; upgrade it with "
      "apt: download " +
          deb("<version>") +
          " from https://github.com/ostrelle-llc/velmor-registry-cli/releases/latest and run sudo apt install ./" +
          deb("<version>") + "\n");
  EXPECT_TRUE(gh.apiRequests().empty());  // refused before asking

  auto check = runAt(program, {"update", "--check"}, gh.apiUrl(), root.path());
  EXPECT_EQ(check.exitCode, 0) << check.err;
  EXPECT_EQ(check.out, "velmor-registry " + kNew + " is available (current: " + kOld +
                           "). This executable belongs to the Debian package velmor-registry; upgrade it with apt: "
                           "download " +
                           deb(kNew) + " from https://github.com/ostrelle-llc/velmor-registry-cli/releases/tag/v" +
                           kNew + " and run sudo apt install ./" + deb(kNew) + "\n");
  EXPECT_EQ(runAt(program, {"-v"}, gh.apiUrl()).out, kOld + "\n");

  // Without the database the same file is replaced as any other.
  auto unowned = runAt(program, {"update"}, gh.apiUrl(), home.sub("no-such-root"));
  EXPECT_EQ(unowned.exitCode, 0) << unowned.err;
  EXPECT_EQ(runAt(program, {"-v"}, gh.apiUrl()).out, kNew + "\n");
}

}  // namespace
}  // namespace vr::test

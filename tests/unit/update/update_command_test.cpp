/*
 * Tests for the update command, run against a fake GitHub release server inside a temporary
 * folder. Each test builds releases with publish or plainRelease, then prepares a command through
 * beforeReset and afterApply. It then runs the command and checks the output, the version the
 * installed script prints, the contents of the bin folder, the request counts and the
 * per-executable lock. The fixture's Env captures output, makes the temporary folder the home
 * folder and points dpkg at an empty root. Tests that loop over cases swap in a fresh
 * UpdateCommand built from the same Env, so every case starts from a command as the parser leaves
 * it.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/env.hpp"
#include "commands/update_command.hpp"
#include "platform/exe.hpp"
#include "platform/file.hpp"
#include "platform/lock.hpp"
#include "support/fake_github.hpp"
#include "support/testutil.hpp"
#include "update/checksum.hpp"

namespace vr::update {
namespace {

using namespace vr::commands;  // the command records under test

using namespace vr::update::testing;
using vr::test::TempDir;

// lstat looks at the path itself, so a dangling link still counts as present. The tests use this
// to prove that registryDir was never created, which means no lock was taken.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A release with one asset for this build (the executable packed as
// `assetName` says) and a checksums.txt that matches it.
FakeRelease publish(const std::string& tag, const std::string& assetName, const std::string& asset) {
  // checksums.txt holds one line, computed from the same bytes that are served as the asset. A
  // test that pairs an asset with a checksum line for other bytes therefore gets a validation
  // failure.
  return FakeRelease{tag, {{assetName, asset}, {"checksums.txt", checksumLine(assetName, asset)}}};
}

// The asset name is built from the version: "1.4.0" gives "<exe>_1.4.0_linux_amd64.tar.gz",
// holding one entry with the executable's name that prints that version. The tag is separate, so
// cases can pair it with tags like "1.4.0" or "release-1.4.0".
FakeRelease plainRelease(const std::string& tag, const std::string& version) {
  return publish(tag, "velmor-registry_" + version + "_linux_amd64.tar.gz",
                 makeTarGz({{"velmor-registry", versionScript(version)}}));
}

// Members are initialised in declaration order, so dir has to precede binDir, exe and registryDir,
// and out and err have to precede env, which cmd is built from. Later edits to env, such as
// executablePath, still reach cmd.
struct UpdateCommandTest : ::testing::Test {
  TempDir dir;
  std::string binDir = dir.sub("bin");
  std::string exe = binDir + "/velmor-registry";
  // This must equal the registryDir that beforeReset derives from homeDir, which prepare checks.
  // The lock folder is created beneath it.
  std::string registryDir = dir.sub(".velmor-registry");
  core::StringOutput out, err;
  commands::Env env = testEnv();
  UpdateCommand cmd{env};

  // Every test starts with a script that prints 1.0.0, so runExe returning "1.0.0\n" later proves
  // nothing was replaced.
  void SetUp() override { installScript("1.0.0"); }

  // Standard output and error captured, the temporary folder as home; the
  // GitHub token read from the environment as the program reads it.
  commands::Env testEnv() {
    commands::Env e;
    e.out = &out;
    e.err = &err;
    // Returning the temporary folder as home keeps the registry folder and its locks inside the
    // test's own directory.
    e.homeDir = [this]() -> core::Result<std::string> { return dir.path(); };
    // This is the same reader the program uses, so setting GITHUB_TOKEN around prepare decides
    // which token the command sees.
    e.githubToken = app::systemEnv().githubToken;
    // No dpkg database: this machine's packages play no part.
    e.dpkgRoot = dir.sub("no-dpkg-root");
    return e;
  }

  // installScript overwrites exe and marks it executable. An ASSERT inside a void helper only
  // returns from the helper, so the calling test keeps going after such a failure.
  void installScript(const std::string& version) {
    vr::test::writeFile(exe, versionScript(version));
    ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
  }

  // The command as the parser leaves it, pointed at `gh`, with its output
  // captured and the executable in the temporary folder.
  void prepare(const std::string& apiUrl, const std::string& version) {
    cmd.apiBaseUrl = apiUrl;
    // beforeReset has to succeed, and it fills registryDir from homeDir, as the next check
    // confirms.
    auto st = cmd.beforeReset();
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(cmd.registryDir, registryDir);
    // executablePath is installed before afterApply. Tests that need another path replace it after
    // prepare, and the new lambda is still the one used by run.
    env.executablePath = [this]() -> core::Result<std::string> { return exe; };
    // The "version" value plays the running build's version, which decides the up-to-date,
    // downgrade, dev-build and invalid-version outcomes.
    ASSERT_TRUE(cmd.afterApply({{"version", version}}).has_value());
    // The assets below are published for an x86-64 Linux build, whatever
    // machine runs the tests.
    engine().os = "linux";
    engine().archNames = {"amd64", "x86_64"};
  }

  // A dynamic_cast to a reference throws std::bad_cast if updater is not a GitHubUpdater.
  GitHubUpdater& engine() { return dynamic_cast<GitHubUpdater&>(*cmd.updater); }
  // Runs the installed script and returns its standard output, which is the version it prints.
  std::string runExe() { return vr::test::run({exe}).out; }
  // A single entry proves that no temporary or backup file (such as .<exe>.old) was left beside
  // the executable.
  std::vector<std::string> binEntries() { return platform::listDir(binDir).value(); }
};

// The same file tree is packed as zip, tar.gz, tgz and tar.xz archives. The bare executable is
// also offered compressed as gz, xz and bz2, and uncompressed with no suffix.
TEST_F(UpdateCommandTest, InstallsTheNewReleaseFromEveryAssetKind) {
  const std::string v = versionScript("1.4.0");
  const std::vector<Entry> tree = {{"LICENSE", "license"}, {"velmor-registry", v}};
  const std::vector<std::pair<std::string, std::string>> assets = {
      {"velmor-registry_1.4.0_linux_amd64.zip", makeZip(tree)},
      {"velmor-registry_1.4.0_linux_amd64.tar.gz", makeTarGz(tree)},
      {"velmor-registry_1.4.0_linux_amd64.tgz", makeTarGz(tree)},
      {"velmor-registry_1.4.0_linux_amd64.tar.xz", makeTarXz(tree)},
      {"velmor-registry_linux_amd64.gz", makeGzip(v, "velmor-registry")},
      {"velmor-registry_linux_amd64.xz", makeXz(v)},
      {"velmor-registry_linux_amd64.bz2", makeBzip2(v)},
      {"velmor-registry-linux-amd64", v},
  };
  // Each kind resets the script to 1.0.0, starts its own server and clears out, so the output and
  // request counts belong to that kind alone.
  for (const auto& [name, body] : assets) {
    SCOPED_TRACE(name);
    installScript("1.0.0");
    FakeGitHub gh({publish("v1.4.0", name, body)});
    UpdateCommand fresh(env);
    // The old command moves into fresh and is destroyed at the end of the iteration.
    std::swap(cmd, fresh);
    out.str("");
    prepare(gh.apiUrl(), "1.0.0");
    auto st = cmd.run();
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(out.str(), "Updated velmor-registry to 1.4.0.\n");
    EXPECT_EQ(runExe(), "1.4.0\n");
    EXPECT_EQ(binEntries(), std::vector<std::string>{"velmor-registry"});
    // The release list goes to the API, so storage sees exactly two downloads.
    EXPECT_EQ(gh.storageRequests().size(), 2u);  // the asset, then checksums.txt
  }
  // The lock was released: it can be taken again.
  EXPECT_TRUE(platform::acquire(registryDir, "update", exe).has_value());
}

// The archive holds an amd64-named entry containing "wrong platform" and an x86_64-named entry
// that prints 1.4.0. The result 1.4.0 shows the entry matching the chosen arch name was installed,
// and the arm64-only v1.3.0 release was passed over.
TEST_F(UpdateCommandTest, InstallsAnX86_64AssetWhenNoReleaseHasAnAmd64One) {
  std::string name = "velmor-registry_1.4.0_Linux_x86_64.tar.gz";
  FakeGitHub gh({publish("v1.4.0", name,
                         makeTarGz({{"velmor-registry_linux_amd64", "wrong platform"},
                                    {"velmor-registry_1.4.0_linux_x86_64", versionScript("1.4.0")}})),
                 publish("v1.3.0", "velmor-registry_1.3.0_linux_arm64.tar.gz", "other")});
  prepare(gh.apiUrl(), "1.0.0");
  auto st = cmd.run();
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(out.str(), "Updated velmor-registry to 1.4.0.\n");
  EXPECT_EQ(runExe(), "1.4.0\n");
}

// The cases cover three outcomes. Equal versions are up to date: "1.4" vs 1.4.0, build metadata in
// "+local", a leading "v", and the pre-release 1.5.0 ignored. "1.4.1-rc.1" counts as newer than
// 1.4.0, so there is no downgrade. "1.4.0-rc.2" is older than 1.4.0, so check mode reports it,
// even under the tag "release-1.4.0".
TEST_F(UpdateCommandTest, ReportsWithoutInstallingWhenNothingIsNewer) {
  struct Case {
    std::string current;
    std::vector<FakeRelease> releases;
    bool check;
    std::string out;
  };
  FakeRelease pre = plainRelease("v1.5.0", "1.5.0");
  pre.prerelease = true;
  const Case cases[] = {
      {"1.4.0", {plainRelease("v1.4.0", "1.4.0")}, false, "velmor-registry 1.4.0 is already up to date.\n"},
      {"1.4", {plainRelease("1.4.0", "1.4.0")}, false, "velmor-registry 1.4 is already up to date.\n"},
      {"v1.4.0+local",
       {plainRelease("v1.4.0", "1.4.0")},
       true,
       "velmor-registry v1.4.0+local is already up to date.\n"},
      {"1.4.0", {pre, plainRelease("v1.4.0", "1.4.0")}, false, "velmor-registry 1.4.0 is already up to date.\n"},
      {"v1.5.0",
       {plainRelease("v1.4.0", "1.4.0")},
       false,
       "Current version v1.5.0 is newer than release 1.4.0; no downgrade performed.\n"},
      {"1.4.1-rc.1",
       {plainRelease("v1.4.0", "1.4.0")},
       true,
       "Current version 1.4.1-rc.1 is newer than release 1.4.0; no downgrade performed.\n"},
      {"1.3.0",
       {plainRelease("v1.4.0", "1.4.0")},
       true,
       "velmor-registry 1.4.0 is available (current: 1.3.0). Run velmor-registry update to install it.\n"},
      {"1.4.0-rc.2",
       {plainRelease("release-1.4.0", "1.4.0")},
       true,
       "velmor-registry 1.4.0 is available (current: 1.4.0-rc.2). Run velmor-registry update to install it.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current + " " + c.out);
    FakeGitHub gh(c.releases);
    UpdateCommand fresh(env);
    std::swap(cmd, fresh);
    out.str("");
    prepare(gh.apiUrl(), c.current);
    cmd.check = c.check;
    auto st = cmd.run();
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(runExe(), "1.0.0\n");
    EXPECT_EQ(binEntries(), std::vector<std::string>{"velmor-registry"});
    // Exactly one API request, the list, and no registry folder together show that reporting never
    // downloads or locks.
    EXPECT_EQ(gh.apiRequests().size(), 1u);  // the list only: nothing downloaded
    EXPECT_FALSE(exists(registryDir));       // no lock taken
  }
}

// Every case is refused before any request: the "dev" build, an empty or non-numeric version,
// Homebrew Cellar or linuxbrew paths in any letter case, and a WinGet Packages path.
TEST_F(UpdateCommandTest, RefusesBuildsAndPathsItMustNotReplace) {
  struct Case {
    std::string version, path, message;
  };
  const std::string dev =
      "cannot self-update a dev build; reinstall with git clone https://github.com/ostrelle-llc/velmor-registry-cli && "
      "cd velmor-registry-cli && cmake --preset release && cmake --build --preset release && cmake --install "
      "build/release, or install a release binary";
  const std::string brew = "this executable is managed by Homebrew; run brew upgrade velmor-registry";
  const std::string winget = "this executable is managed by winget; run winget upgrade Ostrelle.VelmorRegistryCLI";
  const Case cases[] = {
      {"dev", "/usr/local/bin/velmor-registry", dev},
      {"", "/usr/local/bin/velmor-registry",
       R"(cannot self-update with invalid version ""; reinstall a tagged release: empty version)"},
      {"1.x", "/usr/local/bin/velmor-registry",
       R"(cannot self-update with invalid version "1.x"; reinstall a tagged release: invalid version "1.x": minor version "x" is not a number)"},
      {"1.4.0", "/opt/homebrew/Cellar/velmor-registry/1.4.0/bin/velmor-registry", brew},
      {"1.4.0", "/home/u/.linuxbrew/CELLAR/velmor-registry/bin/velmor-registry", brew},
      {"1.4.0", "/home/linuxbrew/.linuxbrew/bin/velmor-registry", brew},
      {"1.4.0", "C:\\Users\\u\\AppData\\Local\\Microsoft\\WinGet\\Packages\\Ostrelle\\velmor-registry.exe", winget},
  };
  FakeGitHub gh({plainRelease("v9.0.0", "9.0.0")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + " " + c.path);
    UpdateCommand fresh(env);
    std::swap(cmd, fresh);
    prepare(gh.apiUrl(), c.version);
    // c is captured by reference, and the lambda is replaced in each iteration before run uses it.
    // Setting it after prepare shows that the path is read during run.
    env.executablePath = [&]() -> core::Result<std::string> { return c.path; };
    auto st = cmd.run();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.message);
  }
  // Across all seven cases not one release list was fetched.
  EXPECT_TRUE(gh.apiRequests().empty());
}

// A file that dpkg's database lists belongs to a Debian package: update
// refuses before asking for releases, --check reports with the apt command.
TEST_F(UpdateCommandTest, LeavesAFileOfADebianPackageToApt) {
  // The fixture's executable is <dir>/bin/velmor-registry: with <dir> as the
  // root, dpkg lists it as /bin/velmor-registry.
  struct Case {
    // The name of a file under var/lib/dpkg/info; only a ".list" file counts as a package's file
    // list.
    std::string listFile;
    // The listed paths, one per line; ownership needs an exact "/bin/<exe>" line.
    std::string listed;
    std::string updateError;  // "": not owned, the update goes ahead
    // What check mode prints for the case, whether or not the file is owned.
    std::string checkOut;
  };
  const std::string latest = "https://github.com/ostrelle-llc/velmor-registry-cli/releases/latest";
  const std::string tag = "https://github.com/ostrelle-llc/velmor-registry-cli/releases/tag/v1.4.0";
  // The host's build architecture goes into the .deb name, so the expected advice matches whatever
  // machine runs the test.
  const std::string arch(platform::buildArch());
  const std::string ours = "velmor-registry_<version>_" + arch + ".deb";
  const std::string ours140 = "velmor-registry_1.4.0_" + arch + ".deb";
  // A package named like the executable gets advice to download the .deb. A package with another
  // name (the ":amd64" suffix is dropped) gets --only-upgrade. Near-miss paths, a missing leading
  // slash, or a .md5sums file do not count as ownership.
  const Case cases[] = {
      {"velmor-registry.list", "/.\n/bin\n/bin/velmor-registry\n",
       "this executable belongs to the Debian package velmor-registry; upgrade it with apt: download " + ours +
           " from " + latest + " and run sudo apt install ./" + ours,
       "velmor-registry 1.4.0 is available (current: 1.0.0). This executable belongs to the Debian package "
       "velmor-registry; upgrade it with apt: download " +
           ours140 + " from " + tag + " and run sudo apt install ./" + ours140 + "\n"},
      {"velmor-registry-cli:amd64.list", "/bin/velmor-registry",
       "this executable belongs to the Debian package velmor-registry-cli; upgrade it with apt: sudo apt install "
       "--only-upgrade velmor-registry-cli",
       "velmor-registry 1.4.0 is available (current: 1.0.0). This executable belongs to the Debian package "
       "velmor-registry-cli; upgrade it with apt: sudo apt install --only-upgrade velmor-registry-cli\n"},
      {"other.list", "/usr/bin/velmor-registry\n/bin/velmor-registry.bak\nbin/velmor-registry\n", "",
       "velmor-registry 1.4.0 is available (current: 1.0.0). Run velmor-registry update to install it.\n"},
      {"velmor-registry.md5sums", "/bin/velmor-registry\n", "",
       "velmor-registry 1.4.0 is available (current: 1.0.0). Run velmor-registry update to install it.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listFile);
    installScript("1.0.0");
    // Writing under <dir>/var/lib/dpkg/info and using dir as the root makes dpkg list the
    // fixture's executable as /bin/<exe>.
    vr::test::writeFile(dir.sub("var/lib/dpkg/info/" + c.listFile), c.listed);
    env.dpkgRoot = dir.path();
    FakeGitHub gh({plainRelease("v1.4.0", "1.4.0")});
    // Both modes share one server per case, so its request count covers check mode followed by
    // update mode.
    for (bool check : {true, false}) {
      SCOPED_TRACE(check ? "--check" : "update");
      UpdateCommand fresh(env);
      std::swap(cmd, fresh);
      out.str("");
      prepare(gh.apiUrl(), "1.0.0");
      cmd.check = check;
      auto st = cmd.run();
      if (check) {
        ASSERT_TRUE(st.has_value()) << st.error().message();
        EXPECT_EQ(out.str(), c.checkOut);
      } else if (!c.updateError.empty()) {
        ASSERT_FALSE(st.has_value());
        EXPECT_EQ(st.error().message(), c.updateError);
        // A refused update prints nothing to standard output and leaves the 1.0.0 script in place.
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(runExe(), "1.0.0\n");
      } else {
        ASSERT_TRUE(st.has_value()) << st.error().message();
        EXPECT_EQ(runExe(), "1.4.0\n");
      }
    }
    // Only --check asked for releases when the package owns the file.
    if (!c.updateError.empty()) {
      // One request in total means only check mode listed releases, and the update was refused
      // before asking.
      EXPECT_EQ(gh.apiRequests().size(), 1u);
    }
    // Removing var deletes this case's list file, so the next case sees only its own.
    std::filesystem::remove_all(dir.sub("var"));
  }
}

// As these cases show, "cellar", "homebrew" and "linuxbrew" match as whole path components in any
// letter case and with either separator. isWingetPath needs "winget" directly followed by
// "packages".
TEST(PackageManagerPaths, AreRecognisedInAnyLetterCase) {
  EXPECT_TRUE(isHomebrewPath("/usr/local/cellar/x"));
  EXPECT_TRUE(isHomebrewPath("/opt/HomeBrew/bin/x"));
  EXPECT_TRUE(isHomebrewPath("C:\\linuxbrew\\x"));
  EXPECT_FALSE(isHomebrewPath("/home/u/cellars/x"));
  EXPECT_FALSE(isHomebrewPath("/home/u/my-homebrew-tools"));
  EXPECT_TRUE(isWingetPath("C:\\Users\\u\\AppData\\Local\\Microsoft\\WINGET\\packages\\x.exe"));
  EXPECT_TRUE(isWingetPath("/data/winget/packages/x"));
  EXPECT_FALSE(isWingetPath("/data/winget/x/packages/x"));
  EXPECT_FALSE(isWingetPath("/data/packages/winget/x"));
}

// The error returned by executablePath is kept word for word behind a fixed prefix.
TEST_F(UpdateCommandTest, AnUnresolvableExecutableIsReported) {
  FakeGitHub gh({});
  prepare(gh.apiUrl(), "1.0.0");
  env.executablePath = []() -> core::Result<std::string> {
    return core::fail(core::errorf("readlink /proc/self/exe: No such file or directory"));
  };
  auto st = cmd.run();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(),
            "could not resolve the running executable: readlink /proc/self/exe: No such file or directory");
}

// The cases are: the newest release lacking checksums.txt is an error, with no fallback to v1.3.0;
// a lone prerelease; and only a Windows asset.
TEST_F(UpdateCommandTest, ReportsWhenNoUsableReleaseExists) {
  struct Case {
    std::vector<FakeRelease> releases;
    std::string message;
  };
  FakeRelease noSums = plainRelease("v1.4.0", "1.4.0");
  // pop_back drops checksums.txt, the last asset that publish adds.
  noSums.assets.pop_back();
  FakeRelease onlyPre = plainRelease("v1.4.0", "1.4.0");
  onlyPre.prerelease = true;
  const Case cases[] = {
      {{noSums, plainRelease("v1.3.0", "1.3.0")},
       R"(could not check for a CLI release: validation file not found: "checksums.txt")"},
      {{onlyPre}, "no compatible CLI release found in ostrelle-llc/velmor-registry-cli"},
      {{publish("v1.4.0", "velmor-registry_1.4.0_windows_amd64.zip", "zip")},
       "no compatible CLI release found in ostrelle-llc/velmor-registry-cli"},
  };
  for (const auto& c : cases) {
    FakeGitHub gh(c.releases);
    UpdateCommand fresh(env);
    std::swap(cmd, fresh);
    prepare(gh.apiUrl(), "1.0.0");
    auto st = cmd.run();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.message);
    EXPECT_EQ(runExe(), "1.0.0\n");
  }
}

// The checksum line is made from other bytes. The expected hash is its first 64 characters (the
// length of a SHA-256 hex digest), and the found hash is that of the served asset.
TEST_F(UpdateCommandTest, AWrongChecksumLeavesTheExecutableUntouched) {
  std::string name = "velmor-registry_1.4.0_linux_amd64.tar.gz";
  std::string asset = makeTarGz({{"velmor-registry", versionScript("1.4.0")}});
  std::string published = checksumLine(name, "what was published");
  FakeGitHub gh({FakeRelease{"v1.4.0", {{name, asset}, {"checksums.txt", published}}}});
  prepare(gh.apiUrl(), "1.0.0");
  auto st = cmd.run();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "could not update \"" + exe + "\": failed validating asset content \"" + name +
                                      "\": expected \"" + published.substr(0, 64) + "\", found \"" + sha256Hex(asset) +
                                      "\": sha256 validation failed");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(runExe(), "1.0.0\n");
  EXPECT_EQ(binEntries(), std::vector<std::string>{"velmor-registry"});
}

TEST_F(UpdateCommandTest, ASecondUpdateOfTheSameExecutableIsRefusedAtOnce) {
  FakeGitHub gh({plainRelease("v1.4.0", "1.4.0")});
  prepare(gh.apiUrl(), "1.0.0");
  // Holding the lock for the same executable makes run fail at once, before any download.
  auto held = platform::acquire(registryDir, "update", exe);
  ASSERT_TRUE(held.has_value());
  auto st = cmd.run();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(),
            "another update is already in progress for \"" + exe + "\"; wait for it to finish and try again");
  EXPECT_EQ(runExe(), "1.0.0\n");
  EXPECT_TRUE(gh.storageRequests().empty());

  // Another executable has its own lock.
  std::string other = binDir + "/vr";
  vr::test::writeFile(other, versionScript("1.0.0"));
  ASSERT_EQ(::chmod(other.c_str(), 0755), 0);
  env.executablePath = [&]() -> core::Result<std::string> { return other; };
  EXPECT_FALSE(cmd.run().has_value());  // the archive has no entry named vr, but the lock was free
  EXPECT_EQ(gh.storageRequests().size(), 2u);
}

TEST_F(UpdateCommandTest, ALockThatCannotBeTakenIsReported) {
  FakeGitHub gh({plainRelease("v1.4.0", "1.4.0")});
  prepare(gh.apiUrl(), "1.0.0");
  // A plain file where the locks folder belongs makes that folder impossible to create. rfind(...,
  // 0) == 0 checks only the prefix, since the rest is operating-system text.
  vr::test::writeFile(registryDir + "/locks", "a file where the lock folder belongs");
  auto st = cmd.run();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message().rfind(
                "could not acquire update lock for \"" + exe + "\": could not create locks directory", 0),
            0u)
      << st.error().message();
  EXPECT_EQ(runExe(), "1.0.0\n");
}

TEST_F(UpdateCommandTest, AFailedReleaseOfTheLockIsReportedButKeepsTheResult) {
  FakeGitHub gh({plainRelease("v1.4.0", "1.4.0")});
  prepare(gh.apiUrl(), "1.0.0");
  // The real lock is released first, so a later acquire would work. The reported failure is only
  // written to err with the lock file's path; run still succeeds.
  cmd.unlockFunc = [](platform::LockHandle& h) -> core::Status {
    (void)h.unlock();
    return core::fail(core::errorf("unlock {}: Input/output error", h.path()));
  };
  auto st = cmd.run();
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(out.str(), "Updated velmor-registry to 1.4.0.\n");
  EXPECT_EQ(err.str(), "Could not release update lock for \"" + exe + "\": unlock " +
                           platform::lockFilePath(registryDir, "update", exe) + ": Input/output error\n");
  EXPECT_EQ(runExe(), "1.4.0\n");
}

TEST_F(UpdateCommandTest, PermissionErrorsPointAtTheFolder) {
  FakeGitHub gh({plainRelease("v1.4.0", "1.4.0")});
  prepare(gh.apiUrl(), "1.0.0");
  // The first rename moves exe to .<exe>.old in the same folder. Failing it with EACCES adds the
  // write-permission hint, leaves the script and folder unchanged, and still releases the lock.
  engine().ops.rename = [](const std::string& from, const std::string& to) -> core::Status {
    return core::fail(core::sysError("rename " + from + " " + to, EACCES));
  };
  auto st = cmd.run();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "could not update \"" + exe +
                                      "\" (check write permissions on its directory): rename " + exe + " " + binDir +
                                      "/.velmor-registry.old: Permission denied");
  EXPECT_EQ(runExe(), "1.0.0\n");
  EXPECT_EQ(binEntries(), std::vector<std::string>{"velmor-registry"});
  EXPECT_TRUE(platform::acquire(registryDir, "update", exe).has_value());
}

TEST_F(UpdateCommandTest, ARenamedExecutableNeedsAnEntryWithItsNewName) {
  std::string renamed = binDir + "/vr";
  ASSERT_TRUE(platform::renamePath(exe, renamed).has_value());
  // The lambdas capture this and read exe when called, so prepare and runExe follow the new name.
  exe = renamed;
  {
    FakeGitHub gh({plainRelease("v1.4.0", "1.4.0")});  // the entry is named velmor-registry
    prepare(gh.apiUrl(), "1.0.0");
    auto st = cmd.run();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), "could not update \"" + exe +
                                        "\": executable not found: no entry named like \"vr\" in "
                                        "\"velmor-registry_1.4.0_linux_amd64.tar.gz\"");
    EXPECT_EQ(runExe(), "1.0.0\n");
  }
  // A zip entry named vr matches the new name. A bare, unarchived asset is installed whatever its
  // name.
  for (const FakeRelease& rel :
       {publish("v1.4.0", "velmor-registry_1.4.0_linux_amd64.zip", makeZip({{"vr", versionScript("1.4.0")}})),
        publish("v1.4.0", "velmor-registry_linux_amd64", versionScript("1.4.0"))}) {
    installScript("1.0.0");
    FakeGitHub gh({rel});
    UpdateCommand fresh(env);
    std::swap(cmd, fresh);
    prepare(gh.apiUrl(), "1.0.0");
    auto st = cmd.run();
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(runExe(), "1.4.0\n");
  }
}

// The token is read during prepare, so unsetting it afterwards changes nothing. Three API requests
// are made (list, asset, checksums), each carrying the token, and the storage requests carry no
// Authorization header.
TEST_F(UpdateCommandTest, GithubTokenFromTheEnvironmentReachesTheApiOnly) {
  FakeGitHub gh({plainRelease("v1.4.0", "1.4.0")});
  ::setenv("GITHUB_TOKEN", "ghp_example", 1);
  prepare(gh.apiUrl(), "1.0.0");
  ::unsetenv("GITHUB_TOKEN");
  auto st = cmd.run();
  ASSERT_TRUE(st.has_value()) << st.error().message();
  auto api = gh.apiRequests();
  ASSERT_EQ(api.size(), 3u);  // list, asset, checksums
  for (const auto& r : api) EXPECT_EQ(r.authorization, "Bearer ghp_example") << r.path;
  for (const auto& r : gh.storageRequests()) EXPECT_EQ(r.authorization, "") << r.path;

  // Set but empty: anonymous.
  FakeGitHub anon({plainRelease("v1.4.0", "1.4.0")});
  ::setenv("GITHUB_TOKEN", "", 1);
  UpdateCommand fresh(env);
  std::swap(cmd, fresh);
  // The current version equals the release, so only the list is requested, with no token.
  prepare(anon.apiUrl(), "1.4.0");
  ::unsetenv("GITHUB_TOKEN");
  ASSERT_TRUE(cmd.run().has_value());
  ASSERT_EQ(anon.apiRequests().size(), 1u);
  EXPECT_EQ(anon.apiRequests()[0].authorization, "");
}

// The release source takes its token and its fetcher from the Env, when the
// command is set up: a token read later, or another fetcher, changes nothing.
TEST_F(UpdateCommandTest, TheReleaseSourceTakesTokenAndFetcherFromTheEnv) {
  // Recorder notes each URL and its Authorization header and fails every request with "offline",
  // so run stops after the release list.
  struct Recorder : Fetcher {
    std::vector<std::pair<std::string, std::string>> seen;  // url, Authorization
    core::Result<FetchResponse> get(const std::string& url, const Headers& headers, size_t) override {
      std::string auth;
      for (const auto& [name, value] : headers)
        if (name == "Authorization") auth = value;
      seen.emplace_back(url, auth);
      return core::fail(core::Error("offline"));
    }
  };
  struct Case {
    std::string token, wantAuth;
  };
  // A non-empty token becomes a Bearer header; an empty one sends no header.
  for (const Case& c : {Case{"from-env", "Bearer from-env"}, Case{"", ""}}) {
    SCOPED_TRACE(c.token);
    auto recorder = std::make_shared<Recorder>();
    std::string token = c.token;
    // The lambda reads the local token by reference. Changing it to "too-late" after prepare shows
    // that the recorded header holds the value read during setup.
    env.githubToken = [&token] { return token; };
    env.releaseFetcher = recorder;
    UpdateCommand fresh(env);
    std::swap(cmd, fresh);
    prepare("http://127.0.0.1:9", "1.0.0");
    token = "too-late";
    auto st = cmd.run();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), "could not check for a CLI release: offline");
    ASSERT_EQ(recorder->seen.size(), 1u);
    // The list URL appends the repository's releases path, with per_page=100, to the configured
    // base URL.
    EXPECT_EQ(recorder->seen[0].first,
              "http://127.0.0.1:9/repos/ostrelle-llc/velmor-registry-cli/releases?per_page=100");
    EXPECT_EQ(recorder->seen[0].second, c.wantAuth);
  }
}

}  // namespace
}  // namespace vr::update

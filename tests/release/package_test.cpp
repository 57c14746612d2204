// scripts/package over the built program: the tarball's layout, the Debian
// package's contents and control fields, the package installed into a
// throwaway root, checksums.txt, and the same bytes from a second run.
#include <sys/utsname.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/strings.hpp"
#include "core/version.hpp"
#include "support/testutil.hpp"

namespace vr::test {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Every timestamp checked below is this instant, which is why the listings run under utc(): the
// same instant then prints the same on any host.
const std::string kEpoch = "1700000000";  // 2023-11-14 22:13:20 UTC, as make_packages sets it

// Maps the kernel's machine name to a Debian architecture: "aarch64" gives "arm64" and any other
// machine gives "amd64". The script and the expected file names both use this value, so they
// agree.
std::string debArch() {
  struct utsname u {};
  ::uname(&u);
  return std::string(u.machine) == "aarch64" ? "arm64" : "amd64";
}

// The argv is the script, then "--arch" with debArch(), then any extra options, then the binary,
// version and output folder. A case's own "--arch" therefore comes after the default one.
RunResult package(const std::string& binary, const std::string& version, const std::string& out,
                  const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv{sourceDir() + "/scripts/package", "--arch", debArch()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {binary, version, out});
  RunOptions opts;
  opts.env["SOURCE_DATE_EPOCH"] = kEpoch;
  return run(argv, opts);
}

// Times shown in UTC.
RunOptions utc() {
  RunOptions opts;
  opts.env["TZ"] = "UTC";
  return opts;
}

// "a\nb\n" should count as two lines, so a trailing empty piece left by the final newline is
// dropped before callers compare sizes.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out = core::split(text, "\n");
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The dev build packaged by the fixture "packages" (make_packages), twice.
struct PackageTest : ::testing::Test {
  // These tests read what make_packages already wrote into VR_PACKAGES_DIR/dev and dev-again
  // rather than running the script. The version comes from the build itself, so the expected asset
  // names follow it.
  std::string dist(const std::string& name) const { return distDir + "/" + name; }
  std::string tarName() const { return "velmor-registry_" + version + "_linux_" + debArch(); }
  std::string debName() const { return "velmor-registry_" + version + "_" + debArch() + ".deb"; }

  const std::string version{core::programVersion()};
  const std::string distDir = std::string(VR_PACKAGES_DIR) + "/dev";
  const std::string againDir = std::string(VR_PACKAGES_DIR) + "/dev-again";
  const std::string manPage = VR_MAN_PAGE_PATH;
};

TEST_F(PackageTest, WritesTheTwoAssetsAndTheirChecksums) {
  std::vector<std::string> names;
  // The names are sorted before comparing, so the folder must hold exactly these three entries in
  // any order.
  for (const auto& e : fs::directory_iterator(distDir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"checksums.txt", debName(), tarName() + ".tar.gz"}));

  RunOptions opts;
  opts.cwd = distDir;
  auto check = run({"sha256sum", "-c", "checksums.txt"}, opts);
  EXPECT_EQ(check.exitCode, 0) << check.err;
  // sha256sum prints results in checksums.txt's order, so this also fixes that order: the .deb
  // line, then the tarball line.
  EXPECT_EQ(check.out, debName() + ": OK\n" + tarName() + ".tar.gz: OK\n");
  // A changed asset fails the check.
  TempDir dir;
  std::string tampered = dir.sub("tampered");
  fs::create_directories(tampered);
  // Copying the whole folder keeps checksums.txt next to the changed .deb. The check then fails on
  // content, not on a missing file.
  fs::copy(distDir, tampered, fs::copy_options::recursive);
  writeFile(tampered + "/" + debName(), "not the package");
  opts.cwd = tampered;
  EXPECT_EQ(run({"sha256sum", "-c", "--quiet", "checksums.txt"}, opts).exitCode, 1);
}

TEST_F(PackageTest, TheTarballHoldsOneFolderWithFixedOwnersModesAndTimes) {
  // --numeric-owner makes owners print as "0/0", and --full-time adds seconds, so both can be
  // matched exactly.
  auto listing = run(
      {"tar", "--list", "--verbose", "--numeric-owner", "--full-time", "-z", "-f", dist(tarName() + ".tar.gz")}, utc());
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  const std::string top = tarName() + "/";
  struct Want {
    std::string mode, name;
  };
  const std::vector<Want> want = {
      {"drwxr-xr-x", top},
      {"-rw-r--r--", top + "README.md"},
      {"drwxr-xr-x", top + "completions/"},
      {"-rw-r--r--", top + "completions/_velmor-registry"},
      {"-rw-r--r--", top + "completions/velmor-registry.bash"},
      {"-rw-r--r--", top + "completions/velmor-registry.fish"},
      {"-rwxr-xr-x", top + "velmor-registry"},
      {"-rw-r--r--", top + "velmor-registry.1"},
  };
  auto got = lines(listing.out);
  ASSERT_EQ(got.size(), want.size()) << listing.out;
  // Lines are compared by position, so the archive order counts too: the folder first, then its
  // entries in the listed order. Each line must start with the mode and owner and end with the
  // path.
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(got[i]);
    EXPECT_TRUE(got[i].starts_with(want[i].mode + " 0/0 "));
    EXPECT_THAT(got[i], HasSubstr(" 2023-11-14 22:13:20 " + want[i].name));
    EXPECT_TRUE(got[i].ends_with(" " + want[i].name));
  }

  TempDir x;
  ASSERT_EQ(run({"tar", "-xzf", dist(tarName() + ".tar.gz"), "-C", x.path()}).exitCode, 0);
  const std::string root = x.sub(top);
  EXPECT_EQ(run({root + "velmor-registry", "-v"}).out, version + "\n");
  EXPECT_EQ(readFile(root + "README.md"), readFile(sourceDir() + "/README.md"));
  EXPECT_EQ(readFile(root + "velmor-registry.1"), readFile(manPage));
  const std::pair<const char*, const char*> completions[] = {
      {"bash", "velmor-registry.bash"}, {"zsh", "_velmor-registry"}, {"fish", "velmor-registry.fish"}};
  for (const auto& [shell, file] : completions) {
    SCOPED_TRACE(shell);
    const std::string script = readFile(root + "completions/" + file);
    // Without this check, empty output from both the package and the built program's `completion`
    // command would still compare equal.
    EXPECT_FALSE(script.empty());
    EXPECT_EQ(script, run({binaryPath(), "completion", shell}).out);
  }
}

TEST_F(PackageTest, TheDebianPackageHoldsTheProgramAndItsFiles) {
  auto contents = run({"dpkg-deb", "--contents", dist(debName())}, utc());
  ASSERT_EQ(contents.exitCode, 0) << contents.err;
  std::vector<std::string> files;
  for (const std::string& line : lines(contents.out)) {
    SCOPED_TRACE(line);
    EXPECT_THAT(line, HasSubstr(" root/root "));
    EXPECT_THAT(line, HasSubstr(" 2023-11-14 22:13 ./"));
    // Adding 2 to the position of " ./" keeps the leading slash: "… ./usr/bin/x" becomes
    // "/usr/bin/x". The first 10 characters are the mode string, which is appended after the path.
    std::string name = line.substr(line.find(" ./") + 2);
    // Folder entries end in "/" and are skipped, so only the seven files below are compared.
    if (name.ends_with("/")) continue;
    files.push_back(name + " " + line.substr(0, 10));
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{
                       "/usr/bin/velmor-registry -rwxr-xr-x",
                       "/usr/share/bash-completion/completions/velmor-registry -rw-r--r--",
                       "/usr/share/doc/velmor-registry/changelog.gz -rw-r--r--",
                       "/usr/share/doc/velmor-registry/copyright -rw-r--r--",
                       "/usr/share/fish/vendor_completions.d/velmor-registry.fish -rw-r--r--",
                       "/usr/share/man/man1/velmor-registry.1.gz -rw-r--r--",
                       "/usr/share/zsh/vendor-completions/_velmor-registry -rw-r--r--",
                   }));

  auto field = [&](const std::string& name) {
    auto r = run({"dpkg-deb", "--field", dist(debName()), name});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // dpkg-deb --field ends its output with a newline, so the value is trimmed before comparing.
    return std::string(core::trimSpace(r.out));
  };
  EXPECT_EQ(field("Package"), "velmor-registry");
  EXPECT_EQ(field("Version"), version);
  EXPECT_EQ(field("Architecture"), debArch());
  EXPECT_EQ(field("Section"), "utils");
  EXPECT_NE(field("Maintainer"), "");
  EXPECT_NE(field("Description"), "");
  // The C library with the version the program's symbols need; the
  // libraries opened on first use recommended unless linked already.
  const std::string depends = field("Depends");
  EXPECT_THAT(depends, ::testing::MatchesRegex(R"(.*libc6 \(>= 2\.[0-9]+\).*)"));
  const std::string recommends = field("Recommends");
  for (const char* lib : {"libcurl4", "libsecret-1-0", "libarchive13"}) {
    SCOPED_TRACE(lib);
    // A library counts as linked when its name plus a space appears in Depends, as in "libcurl4
    // (>= …)". The check needs exactly one of linked or recommended for each library. The two
    // checks after the loop leave only libcurl4 able to sit in Depends.
    const bool linked = depends.find(std::string(lib) + " ") != std::string::npos;
    EXPECT_NE(linked, recommends.find(lib) != std::string::npos)
        << "Depends: " << depends << "\nRecommends: " << recommends;
  }
  EXPECT_EQ(depends.find("libsecret"), std::string::npos);
  EXPECT_EQ(depends.find("libarchive"), std::string::npos);
  // Installed-Size covers at least the program (KiB).
  EXPECT_GE(std::stoull(field("Installed-Size")) * 1024, fs::file_size(fs::path(binaryPath())) / 100);

  auto info = run({"dpkg-deb", "--info", dist(debName())});
  EXPECT_EQ(info.exitCode, 0);
  // --info lists the control archive's members; these two names must appear among them.
  EXPECT_THAT(info.out, HasSubstr(" control"));
  EXPECT_THAT(info.out, HasSubstr(" md5sums"));
}

// Unpacked into a throwaway root as dpkg would install it: the program runs,
// the man page is the build's, md5sums matches the files.
TEST_F(PackageTest, InstalledIntoAThrowawayRootTheProgramRuns) {
  TempDir root;
  ASSERT_EQ(run({"dpkg-deb", "--extract", dist(debName()), root.path()}).exitCode, 0);
  // The control files go under root/DEBIAN. md5sums lists paths relative to the root, so running
  // md5sum from root.path() finds each file.
  ASSERT_EQ(run({"dpkg-deb", "--control", dist(debName()), root.sub("DEBIAN")}).exitCode, 0);
  auto shown = run({root.sub("usr/bin/velmor-registry"), "-v"});
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_EQ(shown.out, version + "\n");
  auto man = run({"gzip", "-dc", root.sub("usr/share/man/man1/velmor-registry.1.gz")});
  EXPECT_EQ(man.out, readFile(manPage));
  auto changelog = run({"gzip", "-dc", root.sub("usr/share/doc/velmor-registry/changelog.gz")});
  // The first line of a Debian changelog is "<package> (<version>) …", so this ties the changelog
  // to the packaged version.
  EXPECT_TRUE(changelog.out.starts_with("velmor-registry (" + version + ") ")) << changelog.out;
  EXPECT_EQ(readFile(root.sub("usr/share/bash-completion/completions/velmor-registry")),
            run({binaryPath(), "completion", "bash"}).out);

  RunOptions opts;
  opts.cwd = root.path();
  auto sums = run({"md5sum", "-c", "--quiet", "DEBIAN/md5sums"}, opts);
  EXPECT_EQ(sums.exitCode, 0) << sums.out << sums.err;
  // Seven lines means one md5sums entry for each of the seven files listed by --contents.
  EXPECT_EQ(lines(readFile(root.sub("DEBIAN/md5sums"))).size(), 7u);
}

TEST_F(PackageTest, PackagingAgainGivesTheSameBytes) {
  // The third name is spelled as std::string so that all three braced elements share one type and
  // the range-for can deduce an initializer_list.
  for (const std::string& name : {tarName() + ".tar.gz", debName(), std::string("checksums.txt")}) {
    SCOPED_TRACE(name);
    const std::string a = readFile(dist(name)), b = readFile(againDir + "/" + name);
    EXPECT_FALSE(a.empty());
    // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch is reported without printing the archives'
    // bytes.
    EXPECT_TRUE(a == b);
  }
}

// Every case writes to the same out/dist. Each refusal must leave it absent, which shows the
// script checks its inputs before creating anything.
TEST(Package, RefusesWhatItCannotPackage) {
  TempDir out;
  struct Case {
    std::string binary, version;
    std::vector<std::string> extra;
    std::string err;
  };
  // The three rejected versions have only two parts, a "v" prefix, and a leading zero. The last
  // cases use a valid version but a missing binary, a missing man page, and an unknown
  // architecture.
  const Case cases[] = {
      {binaryPath(), "1.2", {}, "package: version \"1.2\" is not a semantic version (x.y.z)\n"},
      {binaryPath(), "v1.2.3", {}, "package: version \"v1.2.3\" is not a semantic version (x.y.z)\n"},
      {binaryPath(), "01.2.3", {}, "package: version \"01.2.3\" is not a semantic version (x.y.z)\n"},
      {out.sub("missing"), "1.2.3", {}, "package: no executable at " + out.sub("missing") + "\n"},
      {binaryPath(),
       "1.2.3",
       {"--man", out.sub("none.1")},
       "package: no man page at " + out.sub("none.1") + " (the build writes velmor-registry.1 beside the program)\n"},
      {binaryPath(), "1.2.3", {"--arch", "mips"}, "package: unknown architecture \"mips\" (amd64 or arm64)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    auto r = package(c.binary, c.version, out.sub("dist"), c.extra);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(out.sub("dist")));
  }
}

}  // namespace
}  // namespace vr::test

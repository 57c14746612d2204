// Libraries opened on first use: what a command says when one is missing.
#include "platform/dynlib.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace vr::platform {
namespace {

// Each hint is "install <name>" followed by the package name for Debian/Ubuntu, Fedora, Arch and
// Alpine, in that order.
TEST(InstallHint, NamesThePackageOfEachDistribution) {
  struct Case {
    const OptionalLibrary& lib;
    const char* hint;
  };
  const Case cases[] = {
      {kLibCurl, "install libcurl (Debian/Ubuntu: libcurl4, Fedora: libcurl, Arch: curl, Alpine: libcurl)"},
      {kLibSecret,
       "install libsecret (Debian/Ubuntu: libsecret-1-0, Fedora: libsecret, Arch: libsecret, Alpine: libsecret)"},
      {kLibArchive,
       "install libarchive (Debian/Ubuntu: libarchive13, Fedora: libarchive, Arch: libarchive, Alpine: libarchive)"},
  };
  for (const auto& c : cases) EXPECT_EQ(installHint(c.lib), c.hint) << c.lib.soname;
}

// The fields are soname, library name, then the Debian, Fedora, Arch and Alpine packages. No
// system provides this soname, so loading it fails.
constexpr OptionalLibrary kMissing{
    "libvr-missing-test.so.7", "libmissing", "deb-pkg", "rpm-pkg", "arch-pkg", "apk-pkg"};
constexpr OptionalLibrary kLibc{"libc.so.6", "glibc", "libc6", "glibc", "glibc", "musl"};

TEST(LibraryBinder, AMissingLibraryFailsWithOneLineNamingItAndItsPackages) {
  void (*fn)() = nullptr;
  LibraryBinder bind(kMissing);
  bind("anything", fn);
  ASSERT_FALSE(bind.status());
  EXPECT_EQ(fn, nullptr);
  // The message is "cannot load <soname>: ", then the loader's own error text, then "; " and the
  // install hint.
  EXPECT_EQ(bind.status().error().message(),
            "cannot load libvr-missing-test.so.7: libvr-missing-test.so.7: cannot open shared object file: No such "
            "file or directory; install libmissing (Debian/Ubuntu: deb-pkg, Fedora: rpm-pkg, Arch: arch-pkg, "
            "Alpine: apk-pkg)");
}

TEST(LibraryBinder, BindsUntilTheFirstMissingSymbol) {
  decltype(&::getpid) pid = nullptr;
  decltype(&::getpid) missing = nullptr;
  decltype(&::getppid) after = nullptr;
  LibraryBinder bind(kLibc);
  bind("getpid", pid);
  ASSERT_TRUE(bind.status()) << bind.status().error().message();
  ASSERT_NE(pid, nullptr);
  EXPECT_EQ(pid(), ::getpid());
  // Each call returns the binder, so calls chain. After the first failure, later calls bind
  // nothing and their pointers stay null, while status keeps the first error.
  bind("vr_no_such_symbol", missing)("getppid", after);
  ASSERT_FALSE(bind.status());
  EXPECT_EQ(after, nullptr);  // nothing is bound past the failure
  const std::string msg = bind.status().error().message();
  EXPECT_TRUE(msg.starts_with("cannot find vr_no_such_symbol: ")) << msg;
  EXPECT_TRUE(msg.ends_with("; install glibc (Debian/Ubuntu: libc6, Fedora: glibc, Arch: glibc, Alpine: musl)")) << msg;
  EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
}

}  // namespace
}  // namespace vr::platform

// Finding the Debian package that installed a file, from dpkg's file lists.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/testutil.hpp"
#include "update/dpkg.hpp"

namespace vr::update {
namespace {

using vr::test::TempDir;
using vr::test::writeFile;

// Each case builds a fresh dpkg info directory under the temporary root, asks debianPackageOwning
// who owns the program's path, then removes the directory so no list from one case leaks into the
// next. The expected owner is the list's file name with ".list" and any ":arch" suffix removed.
TEST(DebianPackageOwning, ReadsTheFileListsBelowTheRoot) {
  TempDir root;
  const std::string info = root.sub("var/lib/dpkg/info/");
  writeFile(root.sub("usr/bin/velmor-registry"), "program");
  writeFile(root.sub("usr/bin/other"), "other");
  const std::string program = root.sub("usr/bin/velmor-registry");
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> lists;  // file name, content
    // Empty when no list names the program, otherwise the package name.
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"listed", {{"velmor-registry.list", "/.\n/usr\n/usr/bin\n/usr/bin/velmor-registry\n"}}, "velmor-registry"},
      {"architecture qualified", {{"velmor-registry:amd64.list", "/usr/bin/velmor-registry"}}, "velmor-registry"},
      {"the one list of several",
       {{"aaa.list", "/usr/bin/other\n"}, {"zzz.list", "/usr/share/doc/zzz\n/usr/bin/velmor-registry\n"}},
       "zzz"},
      {"by another path to the same file", {{"alias.list", "/bin/velmor-registry\n"}}, "alias"},
      {"the program's own package before the others",
       {{"aaa.list", "/usr/bin/velmor-registry\n"}, {"velmor-registry:amd64.list", "/usr/bin/velmor-registry\n"}},
       "velmor-registry"},
      {"a package whose name only starts like the program's",
       {{"velmor-registry-extra.list", "/usr/bin/velmor-registry\n"}, {"aaa.list", "/usr/bin/velmor-registry\n"}},
       "aaa"},
      {"same name, another file", {{"x.list", "/opt/velmor-registry\n"}}, std::nullopt},
      {"longer name", {{"x.list", "/usr/bin/velmor-registry.old\n/usr/bin/xvelmor-registry\n"}}, std::nullopt},
      {"relative line", {{"x.list", "usr/bin/velmor-registry\n"}}, std::nullopt},
      {"not a list",
       {{"velmor-registry.md5sums", "/usr/bin/velmor-registry\n"}, {".list", "/usr/bin/velmor-registry"}},
       std::nullopt},
      {"no lists", {}, std::nullopt},
  };
  // /bin is a link to usr/bin, as on merged-/usr systems.
  ASSERT_EQ(::symlink("usr/bin", root.sub("bin").c_str()), 0);
  // All cases share the link made just above. The alias case depends on it, because its list names
  // the program only through /bin.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(info);
    for (const auto& [name, content] : c.lists) writeFile(info + name, content);
    EXPECT_EQ(debianPackageOwning(root.path(), program), c.want);
    std::filesystem::remove_all(info);
  }
  // Without a database nothing owns it.
  EXPECT_EQ(debianPackageOwning(root.sub("none"), program), std::nullopt);
}

// A list that is itself a symbolic link yields no owner, even though its target names the program.
TEST(DebianPackageOwning, DoesNotFollowALinkedList) {
  TempDir root;
  writeFile(root.sub("usr/bin/velmor-registry"), "program");
  writeFile(root.sub("elsewhere"), "/usr/bin/velmor-registry\n");
  std::filesystem::create_directories(root.sub("var/lib/dpkg/info"));
  ASSERT_EQ(::symlink(root.sub("elsewhere").c_str(), root.sub("var/lib/dpkg/info/linked.list").c_str()), 0);
  EXPECT_EQ(debianPackageOwning(root.path(), root.sub("usr/bin/velmor-registry")), std::nullopt);
}

}  // namespace
}  // namespace vr::update

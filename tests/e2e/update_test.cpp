// `update` in the built program: the refusals that come before any network
// access, with the executable found through /proc/self/exe.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/testutil.hpp"

namespace vr::test {
namespace {

// A copy of the built program at `dir`/`rel`.
std::string copyProgram(const TempDir& dir, const std::string& rel) {
  std::string path = dir.sub(rel);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::copy_file(binaryPath(), path);
  ::chmod(path.c_str(), 0755);
  return path;
}

RunResult runAt(const std::string& program, const TempDir& home, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions opts;
  opts.env["HOME"] = home.path();
  // Nothing here may reach a network; a token must not matter either.
  opts.unsetEnv = {"GITHUB_TOKEN"};
  return run(argv, opts);
}

TEST(Update, RefusesAnExecutableThatAPackageManagerOwns) {
  TempDir dir;
  const std::string brew =
      "velmor-registry: error: this executable is managed by Homebrew; run brew upgrade "
      "velmor-registry\n";
  const std::string winget =
      "velmor-registry: error: this executable is managed by winget; run winget upgrade "
      "Ostrelle.VelmorRegistryCLI\n";
  std::string inCellar = copyProgram(dir, "brew/Cellar/velmor-registry/0.10.0/bin/velmor-registry");
  std::string inWinget = copyProgram(dir, "Local/Microsoft/WinGet/Packages/Ostrelle/velmor-registry");
  // A link elsewhere is resolved to the real file behind it.
  std::filesystem::create_directories(dir.sub("bin"));
  ASSERT_EQ(::symlink(inCellar.c_str(), dir.sub("bin/velmor-registry").c_str()), 0);

  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {inCellar, {"update"}, brew},
      {inCellar, {"update", "--check"}, brew},
      {dir.sub("bin/velmor-registry"), {"update"}, brew},
      {inWinget, {"update"}, winget},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto r = runAt(c.program, dir, c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.sub(".velmor-registry")));  // no lock, nothing written
}

}  // namespace
}  // namespace vr::test

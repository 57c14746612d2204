// The program as shipped needs nothing of the system but glibc's loader, libc
// and libm: it runs in a root file system that holds only those (and itself),
// every command that stays offline works there, and a command that needs
// libcurl fails with one line naming it. libcurl is opened only by commands
// that go online.
//
// The same tests hold another architecture's build (the linux-arm64 test
// preset): VR_PORTABLE_BINARY names the program and VR_PORTABLE_EMULATOR the
// user-mode emulator that runs it (qemu-aarch64-static). The emulator is a
// static program: it goes into the root beside the program and is no library
// of it; the commands' output is compared with this machine's build.
#include <unistd.h>

#include <cstdlib>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/registry_fixture.hpp"
#include "support/testutil.hpp"

namespace vr::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kCurlMissing =
    "cannot load libcurl.so.4: libcurl.so.4: cannot open shared object file: No such file or directory; install "
    "libcurl (Debian/Ubuntu: libcurl4, Fedora: libcurl, Arch: curl, Alpine: libcurl)";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The program these tests hold: this build's, or VR_PORTABLE_BINARY.
std::string shippedBinary() {
  const std::string named = fromEnvironment("VR_PORTABLE_BINARY");
  return named.empty() ? binaryPath() : named;
}

// The emulator's path on this machine (VR_PORTABLE_EMULATOR, a name looked up
// on PATH or a path); empty when the program runs natively.
std::string emulatorPath() {
  const std::string named = fromEnvironment("VR_PORTABLE_EMULATOR");
  if (named.empty() || named.find('/') != std::string::npos) return named;
  std::istringstream dirs(fromEnvironment("PATH"));
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + named;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  ADD_FAILURE() << "VR_PORTABLE_EMULATOR names " << named << ", which is not on PATH";
  return named;
}

// What runs the shipped program: the emulator, or nothing.
std::vector<std::string> runnerPrefix() {
  const std::string emulator = emulatorPath();
  return emulator.empty() ? std::vector<std::string>{} : std::vector<std::string>{emulator};
}

// Fails the test when the program named to be tested is not there.
void expectShippedBinary() {
  ASSERT_EQ(::access(shippedBinary().c_str(), X_OK), 0)
      << "no program at " << shippedBinary() << " (make arm64 builds the arm64 one)";
}

// The shipped program with `args` and HOME set to `home`, under the emulator if any.
RunResult runShipped(const std::string& home, const std::vector<std::string>& args, RunOptions opts = {}) {
  std::vector<std::string> argv = runnerPrefix();
  argv.push_back(shippedBinary());
  argv.insert(argv.end(), args.begin(), args.end());
  opts.env["HOME"] = home;
  return run(argv, opts);
}

// The libraries the program names in its dynamic section (NEEDED).
std::set<std::string> neededLibraries(const std::string& binary) {
  auto r = run({"readelf", "-d", "-W", binary});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::set<std::string> out;
  std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  for (const auto& line : lines(r.out)) {
    std::smatch m;
    if (std::regex_search(line, m, needed)) out.insert(m[1]);
  }
  return out;
}

// The loader the binary names (its program interpreter).
std::string interpreterOf(const std::string& binary) {
  auto r = run({"readelf", "-l", "-W", binary});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::smatch m;
  if (!std::regex_search(r.out, m, std::regex(R"(Requesting program interpreter: ([^\]]+)\])"))) {
    ADD_FAILURE() << binary << " names no program interpreter";
    return "";
  }
  return m[1];
}

// The files ldd resolves for the binary, the loader included: "name => /path
// (0x...)" and "/path/ld-linux... (0x...)"; the vDSO has no file. Under an
// emulator, the binary's own loader lists them (what ldd does natively), with
// the libraries of that architecture that Debian multiarch installs.
std::vector<std::string> lddFiles(const std::string& binary) {
  const std::string emulator = emulatorPath();
  auto r = emulator.empty() ? run({"ldd", binary}) : run({emulator, interpreterOf(binary), "--list", binary});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  std::vector<std::string> out;
  std::regex resolved(R"(=>\s+(/\S+)\s+\(0x)"), loader(R"(^\s*(/\S+)\s+\(0x)");
  for (const auto& line : lines(r.out)) {
    std::smatch m;
    if (std::regex_search(line, m, resolved) || std::regex_search(line, m, loader)) out.push_back(m[1]);
  }
  return out;
}

// A root file system in a temporary folder: glibc's loader, libc and libm at
// the paths the host's loader finds them, the program in /bin, an empty /tmp
// and HOME=/home/user with a configuration and stored tokens.
class PortableRoot : public ::testing::Test {
 protected:
  void SetUp() override {
#if !VR_PORTABLE_LINK
    GTEST_SKIP() << "the sanitizer builds link the shared C++ runtime their libraries are built against";
#endif
    // The program asks for libc, libm and the loader only (which exports
    // _dl_find_object, used by the unwinder); libstdc++ and libgcc are inside.
    ASSERT_NO_FATAL_FAILURE(expectShippedBinary());
    for (const auto& lib : neededLibraries(shippedBinary()))
      EXPECT_TRUE(lib == "libc.so.6" || lib == "libm.so.6" || lib.starts_with("ld-linux"))
          << "the program needs " << lib;
    for (const auto& file : lddFiles(shippedBinary())) copyIntoRoot(file);
    runner_ = runnerPrefix();
    if (!runner_.empty()) copyIntoRoot(runner_[0], false);
    fs::create_directories(root_.sub("bin"));
    fs::copy_file(shippedBinary(), root_.sub("bin/velmor-registry"));
    fs::create_directories(root_.sub("tmp"));
    fs::create_directories(root_.sub("home/user/project"));
    writeFile(root_.sub("home/user/.velmor-registry/config.yaml"), kConfig);
    writeStoredTokens(root_.sub("home/user"), kRegistry, nowRfc3339(), "token", "refresh");
    chooseLauncher();
  }

  // `path` of the host, copied (links followed) to the same path in the root;
  // `library`: one of the program's libraries (counted in copied_).
  void copyIntoRoot(const std::string& path, bool library = true) {
    fs::path to = root_.path() + path;
    fs::create_directories(to.parent_path());
    fs::copy_file(path, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
    if (library) copied_.push_back(fs::path(path).filename().string());
  }

  // chroot as root; otherwise inside a user namespace where we are root. The
  // launcher is tried with the loader alone, which needs nothing else, so a
  // failure here is the launcher's, not the program's.
  void chooseLauncher() {
    std::string loader;
    for (const auto& file : lddFiles(shippedBinary()))
      if (fs::path(file).filename().string().starts_with("ld-")) loader = file;
    ASSERT_FALSE(loader.empty()) << "ldd names no loader";
    std::vector<std::vector<std::string>> launchers;
    if (::geteuid() == 0) launchers.push_back({"chroot", root_.path()});
    launchers.push_back({"unshare", "--user", "--map-root-user", "chroot", root_.path()});
    std::string why;
    for (const auto& l : launchers) {
      std::vector<std::string> probe = l;
      probe.insert(probe.end(), runner_.begin(), runner_.end());
      probe.insert(probe.end(), {loader, "--version"});
      auto r = run(probe);
      if (r.exitCode == 0) {
        launcher_ = l;
        return;
      }
      why += fmt::format("\n  {}: exit {}: {}", l[0], r.exitCode, r.err);
    }
    GTEST_SKIP() << "cannot enter a root file system (not root, and no user namespace):" << why;
  }

  RunResult inRoot(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = launcher_;
    argv.insert(argv.end(), runner_.begin(), runner_.end());
    argv.push_back("/bin/velmor-registry");
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions opts;
    opts.stdinData = input;
    opts.env = {{"HOME", "/home/user"}};
    opts.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "LD_LIBRARY_PATH", "LD_PRELOAD"};
    opts.timeout = std::chrono::seconds(30);
    return run(argv, opts);
  }

  static std::string nowRfc3339() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
  }

  static constexpr const char* kRegistry = "http://127.0.0.1:9";
  static constexpr const char* kConfig =
      "registry:\n  base_url: http://127.0.0.1:9\nlocal:\n  skills:\n    mode: codex\n    skip_ids: [one, two]\n"
      "  credentials:\n    file_only: true\n";

  TempDir root_;
  std::vector<std::string> launcher_;
  std::vector<std::string> runner_;  // the emulator's path, inside the root as outside
  std::vector<std::string> copied_;
};

TEST_F(PortableRoot, HoldsOnlyTheLoaderLibcAndLibm) {
  std::set<std::string> kinds;
  for (const auto& name : copied_) kinds.insert(name.substr(0, name.find(".so")));
  EXPECT_EQ(kinds.size(), copied_.size());
  EXPECT_EQ(kinds.count("libc"), 1u);
  EXPECT_EQ(kinds.count("libm"), 1u);
  EXPECT_EQ(copied_.size(), 3u) << ::testing::PrintToString(copied_);
}

TEST_F(PortableRoot, OfflineCommandsWorkAsOnTheHost) {
  TempDir home;
  writeFile(home.sub(".velmor-registry/config.yaml"), kConfig);
  const std::vector<std::vector<std::string>> commands = {
      {"-v"}, {"--help"}, {"completion", "bash"}, {"completion", "fish"}, {"skills", "show"}, {"configure", "--help"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto host = runVr(home.path(), args);
    auto chrooted = inRoot(args);
    EXPECT_EQ(chrooted.exitCode, 0) << chrooted.err;
    EXPECT_EQ(chrooted.exitCode, host.exitCode);
    EXPECT_FALSE(chrooted.out.empty());
    EXPECT_EQ(chrooted.out, host.out);
    EXPECT_EQ(chrooted.err, host.err);
  }
}

TEST_F(PortableRoot, ConfigureWritesTheConfiguration) {
  auto r = inRoot({"configure"}, "https://reg.example.com\n1\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("✓ Configuration saved to /home/user/.velmor-registry/config.yaml\n"));
  EXPECT_EQ(r.err, "");
  const std::string written = readFile(root_.sub("home/user/.velmor-registry/config.yaml"));
  EXPECT_THAT(written, HasSubstr("base_url: https://reg.example.com\n"));
  EXPECT_THAT(written, HasSubstr("mode: claude\n"));
}

TEST_F(PortableRoot, SyncFailsWithOneLineNamingLibcurl) {
  auto r = inRoot({"skills", "sync", "/home/user/project", "--mode", "codex"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "velmor-registry: error: failed to make list_skills request: " + kCurlMissing + "\n");
}

// Outside the root: which commands open libcurl at all (the loader's own
// record of the files it loads).
TEST(LibcurlOnFirstUse, OnlyCommandsThatGoOnlineOpenIt) {
  ASSERT_NO_FATAL_FAILURE(expectShippedBinary());
  TempDir home;
  writeFile(home.sub(".velmor-registry/config.yaml"),
            "registry:\n  base_url: http://127.0.0.1:9\nlocal:\n  credentials:\n    file_only: true\n");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    bool opensCurl;
  };
  const Case cases[] = {
      {{"-v"}, "", false},
      {{"--help"}, "", false},
      {{"completion", "bash"}, "", false},
      {{"skills", "show"}, "", false},
      {{"configure"}, "\n2\n", false},  // keeps the base URL, sets the mode
      {{"configure", "--help"}, "", false},
      // Stored tokens past their age are refreshed: an HTTP exchange.
      {{"skills", "sync", home.sub("project"), "--mode", "codex"}, "", true},
  };
  writeStoredTokens(home.path(), "http://127.0.0.1:9", "2001-01-01T00:00:00Z", "token", "refresh");
  fs::create_directories(home.sub("project"));
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunOptions opts;
    opts.stdinData = c.input;
    opts.env = {{"LD_DEBUG", "files"}};
    auto r = runShipped(home.path(), c.args, opts);
    EXPECT_THAT(r.err, HasSubstr("file=")) << "LD_DEBUG had no effect";
    EXPECT_EQ(r.err.find("file=libcurl.so.4") != std::string::npos, c.opensCurl) << r.err;
  }
}

// README states the oldest glibc the program runs on; the binary must not
// ask for a newer symbol version than that.
TEST(PortableBinary, NeedsNoNewerGlibcThanTheReadmeStates) {
  std::smatch m;
  const std::string readme = readFile(sourceDir() + "/README.md");
  ASSERT_TRUE(std::regex_search(readme, m, std::regex(R"(glibc (\d+)\.(\d+) or newer)")))
      << "README.md states no \"glibc X.Y or newer\"";
  const std::pair<int, int> stated{std::stoi(m[1]), std::stoi(m[2])};

  ASSERT_NO_FATAL_FAILURE(expectShippedBinary());
  auto r = run({"readelf", "-V", "-W", shippedBinary()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::pair<int, int> highest{0, 0};
  const std::regex version(R"(GLIBC_(\d+)\.(\d+))");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), version); it != std::sregex_iterator(); ++it)
    highest = std::max(highest, std::pair<int, int>{std::stoi((*it)[1]), std::stoi((*it)[2])});
  ASSERT_GT(highest.first, 0) << "no GLIBC_ version in the binary";
  EXPECT_LE(highest, stated) << "the binary needs GLIBC_" << highest.first << "." << highest.second
                             << ", README says glibc " << stated.first << "." << stated.second;
}

}  // namespace
}  // namespace vr::test

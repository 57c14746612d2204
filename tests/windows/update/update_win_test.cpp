// update/ on Windows: the assets a windows/amd64 build takes, our zip
// unpacked, and the running executable replaced through its two side files
// with the hidden old file left behind, on real files and a real running
// process under Wine. The release host is an in-memory stand-in.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/file.hpp"
#include "platform/path.hpp"
#include "platform/win/text.hpp"
#include "support/scratch.hpp"
#include "support/win_test.hpp"
#include "update/checksum.hpp"
#include "update/dpkg.hpp"
#include "update/unpack.hpp"
#include "update/updater.hpp"

namespace vr::update {
namespace {

using testing::ScratchFolder;

const Repository kRepo{"ostrelle-llc", "velmor-registry-cli"};
const std::string kApi = "https://api.github.test";

struct Asset {
  std::string name;
  std::string body;
};

// GitHub's release list and asset downloads, from memory: one release per
// call of publish, listed in the order published.
class MemoryHost : public Fetcher {
 public:
  void publish(const std::string& tag, const std::vector<Asset>& assets) {
    nlohmann::json entry{
        {"tag_name", tag}, {"draft", false}, {"prerelease", false}, {"assets", nlohmann::json::array()}};
    for (const Asset& a : assets) {
      const int id = nextId_++;
      const std::string url = fmt::format("{}/repos/{}/{}/releases/assets/{}", kApi, kRepo.owner, kRepo.name, id);
      bodies_[url] = a.body;
      entry["assets"].push_back(
          {{"id", id}, {"name", a.name}, {"browser_download_url", "https://github.test/" + a.name}});
    }
    releases_.push_back(entry);
    bodies_[fmt::format("{}/repos/{}/{}/releases?per_page=100", kApi, kRepo.owner, kRepo.name)] = releases_.dump();
  }

  core::Result<FetchResponse> get(const std::string& url, const Headers&, size_t maxBytes) override {
    auto it = bodies_.find(url);
    if (it == bodies_.end()) return FetchResponse{404, "", ""};
    if (it->second.size() > maxBytes) return core::fail(core::errorf("GET {}: too large", url));
    return FetchResponse{200, it->second, ""};
  }

 private:
  nlohmann::json releases_ = nlohmann::json::array();
  std::map<std::string, std::string> bodies_;
  int nextId_ = 1;
};

GitHubUpdater updaterFor(std::shared_ptr<MemoryHost> host) {
  SourceConfig config;
  config.apiBaseUrl = kApi;
  config.fetcher = std::move(host);
  auto source = GitHubSource::create(config);
  if (!source) throw std::runtime_error(source.error().message());
  return GitHubUpdater(std::move(*source), ChecksumValidator{});
}

// The assets with their checksums.txt, as a release publishes them.
std::vector<Asset> withChecksums(std::vector<Asset> assets) {
  std::string sums;
  for (const Asset& a : assets) sums += sha256Hex(a.body) + "  " + a.name + "\n";
  assets.push_back({"checksums.txt", sums});
  return assets;
}

la_ssize_t appendTo(archive*, void* out, const void* data, size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), n);
  return static_cast<la_ssize_t>(n);
}

// A zip of regular files, in the order given.
std::string makeZip(const std::vector<Asset>& files) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (archive_write_open(a, &out, nullptr, appendTo, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  for (const Asset& f : files) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, f.name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0755);
    archive_entry_set_size(entry, static_cast<la_int64_t>(f.body.size()));
    archive_entry_set_mtime(entry, 1700000000, 0);
    archive_write_header(a, entry);
    archive_write_data(a, f.body.data(), f.body.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A gzip stream of `body` whose header carries the file name `name`.
std::string makeGzipOf(const std::string& body, const std::string& name) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  archive_write_add_filter_gzip(a);
  if (archive_write_open(a, &out, nullptr, appendTo, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "data");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, static_cast<la_int64_t>(body.size()));
  archive_write_header(a, entry);
  archive_write_data(a, body.data(), body.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  // libarchive writes no name: set FNAME and put the name after the ten
  // fixed header bytes (the trailer's CRC covers the data only).
  out[3] = static_cast<char>(static_cast<unsigned char>(out[3]) | 0x08);
  out.insert(10, name + std::string(1, '\0'));
  return out;
}

std::string fileBytes(const std::string& path) {
  auto bytes = platform::readFile(path, size_t{64} << 20);
  if (!bytes) throw std::runtime_error(bytes.error().message());
  return *bytes;
}

std::string helperBytes(const wchar_t* name) {
  return fileBytes(platform::win::toUtf8(test::win::siblingProgram(name)));
}

// What a program prints when run without arguments.
std::string runProgram(const std::string& path) {
  test::win::Child child(L"\"" + platform::win::toUtf16(path) + L"\"");
  if (!child.started()) return "(could not start " + path + ")";
  return child.readAll();
}

std::vector<std::string> listing(const std::string& folder) {
  auto names = platform::listDir(folder);
  EXPECT_TRUE(names) << names.error().message();
  std::vector<std::string> sorted = names.value_or(std::vector<std::string>{});
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

TEST(WindowsUpdate, TheBuildTakesWindowsAmd64AssetsThenX86_64) {
  struct Case {
    std::vector<std::string> assets;
    std::string chosen;  // "" when none fits
  };
  const Case cases[] = {
      {{"velmor-registry_1.4.0_linux_amd64.tar.gz", "velmor-registry_1.4.0_amd64.deb",
        "velmor-registry_1.4.0_windows_amd64.zip"},
       "velmor-registry_1.4.0_windows_amd64.zip"},
      {{"velmor-registry-windows-amd64.exe"}, "velmor-registry-windows-amd64.exe"},
      {{"velmor-registry_windows-amd64.exe.zip"}, "velmor-registry_windows-amd64.exe.zip"},
      {{"Velmor-Registry_1.4.0_Windows_AMD64.ZIP"}, "Velmor-Registry_1.4.0_Windows_AMD64.ZIP"},
      {{"velmor-registry_1.4.0_windows_x86_64.zip"}, "velmor-registry_1.4.0_windows_x86_64.zip"},
      {{"velmor-registry_1.4.0_windows_arm64.zip", "velmor-registry_1.4.0_linux_amd64.tar.gz",
        "velmor-registry_1.4.0_windows_amd64.msi"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assets.front());
    auto host = std::make_shared<MemoryHost>();
    std::vector<Asset> assets;
    for (const std::string& name : c.assets) assets.push_back({name, "bytes of " + name});
    host->publish("v1.4.0", withChecksums(assets));
    GitHubUpdater updater = updaterFor(host);
    EXPECT_EQ(updater.os, "windows");
    EXPECT_EQ(updater.archNames, (std::vector<std::string>{"amd64", "x86_64"}));
    auto found = updater.detectLatest(kRepo);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->has_value() ? (*found)->asset.name : "", c.chosen);
  }
}

// The running program is replaced by the one in our release zip (its folder,
// README and completion script beside it, the program not first), or by a
// bare .exe asset, which needs no name match: a renamed program takes it
// too. Windows does not let a running executable be deleted, and neither
// does Wine: the old file stays beside it, hidden, until the next update
// removes it.
TEST(WindowsUpdate, TheRunningProgramIsReplacedAndTheOldOneLeftHidden) {
  const std::string oldBytes = helperBytes(L"version_old_win.exe");
  const std::string newBytes = helperBytes(L"version_new_win.exe");
  const std::string top = "velmor-registry_1.4.0_windows_amd64/";
  struct Case {
    std::string program;
    Asset asset;
  };
  const Case cases[] = {
      {"velmor-registry.exe",
       {"velmor-registry_1.4.0_windows_amd64.zip",
        makeZip({{top + "README.md", "# velmor-registry\n"},
                 {top + "completions/velmor-registry.ps1", "Register-ArgumentCompleter\n"},
                 {top + "velmor-registry.exe", newBytes}})}},
      {"vr.exe", {"velmor-registry-windows-amd64.exe", newBytes}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asset.name);
    ScratchFolder folder;
    const std::string program = folder / c.program;
    const std::string oldFile = folder / ("." + c.program + ".old");
    ASSERT_TRUE(platform::writeFile(program, oldBytes, 0755));
    auto running = std::make_unique<test::win::Child>(L"\"" + platform::win::toUtf16(program) + L"\" wait");
    ASSERT_TRUE(running->started());
    ASSERT_EQ(running->readLine(), "1.0.0");

    auto host = std::make_shared<MemoryHost>();
    host->publish("v1.4.0", withChecksums({c.asset}));
    GitHubUpdater updater = updaterFor(host);
    auto found = updater.detectLatest(kRepo);
    ASSERT_TRUE(found && found->has_value());
    auto st = updater.updateTo(**found, program);
    ASSERT_TRUE(st) << st.error().message();

    EXPECT_TRUE(fileBytes(program) == newBytes);
    EXPECT_EQ(runProgram(program), "1.4.0\n");
    EXPECT_EQ(listing(folder.path()), (std::vector<std::string>{"." + c.program + ".old", c.program}));
    EXPECT_TRUE(fileBytes(oldFile) == oldBytes) << "the old file is the program that still runs";
    const DWORD attributes = GetFileAttributesW(platform::win::toUtf16(oldFile).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN) << attributes;

    // The old program ran on undisturbed and ends; the next update takes its
    // file away first, and leaves nothing of its own.
    running->closeInput();
    EXPECT_EQ(running->exitStatus(), 0);
    running.reset();
    st = updater.updateTo(**found, program);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(listing(folder.path()), std::vector<std::string>{c.program});
    EXPECT_EQ(runProgram(program), "1.4.0\n");
  }
}

// A zip whose only program is named for another command, or for Linux,
// changes nothing.
TEST(WindowsUpdate, AZipWithoutTheProgramsNameLeavesItUntouched) {
  const std::string oldBytes = helperBytes(L"version_old_win.exe");
  const std::string top = "velmor-registry_1.4.0_windows_amd64/";
  ScratchFolder folder;
  const std::string program = folder / "velmor-registry.exe";
  ASSERT_TRUE(platform::writeFile(program, oldBytes, 0755));
  auto host = std::make_shared<MemoryHost>();
  host->publish("v1.4.0", withChecksums({{"velmor-registry_1.4.0_windows_amd64.zip",
                                          makeZip({{top + "vr.exe", "other"},
                                                   {top + "velmor-registry_linux_amd64", "linux"},
                                                   {top + "velmor-registry.exe.txt", "text"}})}}));
  GitHubUpdater updater = updaterFor(host);
  auto found = updater.detectLatest(kRepo);
  ASSERT_TRUE(found && found->has_value());
  auto st = updater.updateTo(**found, program);
  ASSERT_FALSE(st);
  EXPECT_TRUE(core::is(st.error(), kErrExecutableNotFound)) << st.error().message();
  EXPECT_TRUE(fileBytes(program) == oldBytes);
  EXPECT_EQ(listing(folder.path()), std::vector<std::string>{"velmor-registry.exe"});
}

// The Windows build's reader has gzip (zlib) built in, not xz or bzip2.
// libarchive would then run an external "xz" or "bzip2" program, which
// Windows also looks for in the current folder, a cloned repository's:
// such an asset is refused, and nothing is run.
TEST(WindowsUpdate, ACompressionNotBuiltInIsRefusedWithoutRunningAProgram) {
  ScratchFolder folder;
  const std::string planted = helperBytes(L"version_new_win.exe");  // prints "1.4.0"
  ASSERT_TRUE(platform::writeFile(folder / "xz.exe", planted, 0755));
  ASSERT_TRUE(platform::writeFile(folder / "bzip2.exe", planted, 0755));
  test::win::ScopedCurrentFolder inside(platform::win::toUtf16(folder.path()));
  const std::string xz(
      "\xfd"
      "7zXZ\0\0\x04\xe6\xd6\xb4\x46\x02\0\x21\x01",
      16);
  const std::string bz2 = "BZh91AY&SY" + std::string(32, 'x');
  const Asset cases[] = {
      {"velmor-registry_windows_amd64.xz", xz},
      {"velmor-registry_windows_amd64.tar.xz", xz},
      {"velmor-registry_windows_amd64.bz2", bz2},
  };
  for (const Asset& c : cases) {
    auto exe = extractExecutable(c.body, c.name, ExecutableName{"velmor-registry", "windows", "amd64"});
    ASSERT_FALSE(exe) << c.name << " gave " << exe->size() << " bytes";
    EXPECT_EQ(exe.error().message(), "could not read \"" + c.name + "\": this build cannot decompress it itself");
  }
  // A gzip asset is read by the reader itself.
  const std::string gz = makeGzipOf("1.4.0\n", "velmor-registry.exe");
  auto exe = extractExecutable(gz, "velmor-registry_windows_amd64.exe.gz",
                               ExecutableName{"velmor-registry", "windows", "amd64"});
  ASSERT_TRUE(exe) << exe.error().message();
  EXPECT_EQ(*exe, "1.4.0\n");
}

// dpkg installs Linux programs only: even a database that lists the file (as
// the Linux root does under Wine, where it is a drive) names no package.
TEST(WindowsUpdate, NoDebianPackageOwnsAWindowsProgram) {
  ScratchFolder root;
  const std::string program = platform::joinPath(root.path(), "usr\\bin\\velmor-registry.exe");
  ASSERT_TRUE(platform::mkdirAll(platform::dirName(program), 0755));
  ASSERT_TRUE(platform::mkdirAll(root / "var\\lib\\dpkg\\info", 0755));
  ASSERT_TRUE(platform::writeFile(program, "program", 0755));
  ASSERT_TRUE(platform::writeFile(root / "var\\lib\\dpkg\\info\\velmor-registry.list",
                                  "/usr\n/usr/bin\n/usr/bin/velmor-registry.exe\n", 0644));
  EXPECT_EQ(debianPackageOwning(root.path(), program), std::nullopt);
}

}  // namespace
}  // namespace vr::update

#include "windows/e2e/wine_support.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

namespace vr::test::wine {
namespace {

namespace fs = std::filesystem;

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') throw std::runtime_error(std::string(name) + " is not set (ctest sets it)");
  return value;
}

std::string userName() {
  const passwd* pw = ::getpwuid(::getuid());
  if (pw == nullptr) throw std::runtime_error("no user name for this user");
  return pw->pw_name;
}

// drive_c/users/<user> of the suite's prefix.
fs::path profileFolder() { return fs::path(variable("VR_WINE_DIR")) / "prefix/drive_c/users" / userName(); }

fs::path asideFolder() {
  fs::path aside = profileFolder();
  aside += ".prefix";
  return aside;
}

RunOptions withWine(RunOptions opts) {
  opts.env["VR_WINE_DIR"] = variable("VR_WINE_DIR");
  // A Windows program run from Wine sees the variables of this process too;
  // none of ours may steer it.
  opts.unsetEnv.insert(opts.unsetEnv.end(), {"GITHUB_TOKEN", "USERPROFILE"});
  return opts;
}

}  // namespace

std::string windowsProgram() { return variable("VR_WINDOWS_EXE"); }

std::string windowsPath(const std::string& linuxPath) {
  std::string out = "Z:" + linuxPath;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::string windowsHome() { return "C:\\users\\" + userName(); }

Home::Home() {
  const fs::path profile = profileFolder();
  // The prefix is made by the first program run in it.
  if (!fs::exists(fs::symlink_status(profile)) && !fs::exists(asideFolder())) {
    RunResult made = run({variable("VR_WINE"), "cmd.exe", "/c", "exit", "0"}, withWine({}));
    if (made.exitCode != 0) throw std::runtime_error("could not make the Wine prefix: " + made.err);
  }
  if (fs::is_symlink(profile)) {
    fs::remove(profile);  // left by a run that was killed
  } else if (fs::exists(profile)) {
    fs::rename(profile, asideFolder());
  }
  fs::create_directory_symlink(dir_.path(), profile);
}

Home::~Home() {
  std::error_code ec;
  const fs::path profile = profileFolder();
  if (fs::is_symlink(profile, ec)) fs::remove(profile, ec);
  if (fs::exists(asideFolder(), ec)) fs::rename(asideFolder(), profile, ec);
  if (ec) ADD_FAILURE() << "could not put back " << profile << ": " << ec.message();
}

std::string Home::windowsSub(const std::string& rel) {
  std::string out = windowsHome() + "\\" + rel;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

UncShare::UncShare(const std::string& linuxPath) {
  const fs::path servers = fs::path(variable("VR_WINE_DIR")) / "prefix/dosdevices/unc/localhost";
  fs::create_directories(servers);
  // The folder's own name, unique on this machine while it exists.
  name_ = "share-" + fs::path(linuxPath).filename().string();
  for (char& c : name_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  link_ = (servers / name_).string();
  fs::create_directory_symlink(linuxPath, link_);
}

UncShare::~UncShare() {
  std::error_code ec;
  fs::remove(link_, ec);
  if (ec) ADD_FAILURE() << "could not remove " << link_ << ": " << ec.message();
}

std::string UncShare::path(const std::string& rel) const {
  std::string out = "\\\\localhost\\" + name_;
  if (!rel.empty()) out += "\\" + rel;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

RunResult runExe(const std::vector<std::string>& args, RunOptions opts) {
  return runWindowsProgram(windowsProgram(), args, std::move(opts));
}

RunResult runWindowsProgram(const std::string& program, const std::vector<std::string>& args, RunOptions opts) {
  std::vector<std::string> argv{variable("VR_WINE"), program};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, withWine(std::move(opts)));
}

RunResult runLinux(const std::string& home, const std::vector<std::string>& args, RunOptions opts) {
  return runVr(home, args, std::move(opts));
}

}  // namespace vr::test::wine

// What the end-to-end tests of velmor-registry.exe under Wine share. They are
// a Linux program: they start the Linux dev registry on 127.0.0.1 and run the
// Windows program through scripts/wine, which reaches it there.
//
// The Wine folder (VR_WINE_DIR) is the suite's own: Wine sets USERPROFILE to
// C:\users\<user> whatever it inherits, so each test points the prefix's
// drive_c/users/<user> at a home folder of its own (a link on the Linux side,
// which Wine does not see). The prefix's own folder waits beside it and is put
// back when the suite ends. The tests of one prefix therefore run one at a
// time (ctest's RESOURCE_LOCK).
#pragma once

#include <string>
#include <vector>

#include "support/testutil.hpp"

namespace vr::test::wine {

// The Windows program (VR_WINDOWS_EXE) and the Wine wrapper (VR_WINE).
std::string windowsProgram();
// The Windows form of a path of this machine: Wine's drive Z: is "/".
std::string windowsPath(const std::string& linuxPath);
// Where the program's home folder is for Windows: %USERPROFILE%.
std::string windowsHome();

// A home folder of the test's own, which the Windows program sees as
// %USERPROFILE% while the object lives.
class Home {
 public:
  Home();
  ~Home();
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  const std::string& path() const { return dir_.path(); }
  std::string sub(const std::string& rel) const { return dir_.sub(rel); }
  // `rel` below the home folder as the Windows program writes it.
  static std::string windowsSub(const std::string& rel);

 private:
  TempDir dir_;
};

// A network share of the suite's prefix, \\localhost\<name>, holding the
// folder `linuxPath` while the object lives: Wine serves a UNC path
// \\server\share from the prefix's dosdevices/unc/server/share.
class UncShare {
 public:
  explicit UncShare(const std::string& linuxPath);
  ~UncShare();
  UncShare(const UncShare&) = delete;
  UncShare& operator=(const UncShare&) = delete;

  // "\\localhost\<name>", followed by `rel` (with "\\" between elements)
  // when it is not empty.
  std::string path(const std::string& rel = "") const;

 private:
  std::string name_;
  std::string link_;
};

// Runs velmor-registry.exe under Wine with `args`.
RunResult runExe(const std::vector<std::string>& args, RunOptions opts = {});
// Runs the Windows program at `program` (a path of this machine) under Wine.
RunResult runWindowsProgram(const std::string& program, const std::vector<std::string>& args, RunOptions opts = {});
// Runs the Linux build of the program with HOME at `home`.
RunResult runLinux(const std::string& home, const std::vector<std::string>& args, RunOptions opts = {});

}  // namespace vr::test::wine

/*
 * These tests check openBrowser and hasDisplay against a fake xdg-open placed alone on PATH, which
 * appends each argument it gets on its own line to a file. Comparing that file to the URL shows
 * what the launcher received. The tests cover the URL passed as one argument without a shell,
 * non-web schemes refused before launch, a failing or absent launcher reported as an error, and
 * nothing started without a display.
 */
#include "platform/browser.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "support/scoped_variable.hpp"
#include "support/testutil.hpp"

namespace vr::platform {
namespace {

using test::ScopedVariable;

// Puts a fake xdg-open, which records its arguments one per line and exits
// with `status`, alone on PATH for the life of the object, with a display to
// open the browser on.
class FakeXdgOpen {
 public:
  explicit FakeXdgOpen(int status) {
    // The script appends each argument to the args file with printf '%s\n'. The chmod to 0755 lets
    // it be executed.
    test::writeFile(dir_.sub("bin/xdg-open"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" +
                                                  dir_.sub("args") + "\"; done\nexit " + std::to_string(status) + "\n");
    EXPECT_TRUE(chmodPath(dir_.sub("bin/xdg-open"), 0755));
  }
  std::string args() const { return test::readFile(dir_.sub("args")); }
  std::string binDir() const { return dir_.sub("bin"); }

 private:
  test::TempDir dir_;
  // dir_ is declared first, so it exists before PATH points into it. Members are destroyed in
  // reverse order, so the variables are restored before the folder goes.
  ScopedVariable path_{"PATH", dir_.sub("bin").c_str()};
  ScopedVariable display_{"DISPLAY", ":0"};
  ScopedVariable wayland_{"WAYLAND_DISPLAY", nullptr};
};

TEST(OpenBrowser, PassesTheUrlAsOneArgumentWithoutAShell) {
  FakeXdgOpen fake(0);
  // If a shell ran this, the command substitution would run and the quotes would split the
  // argument. One recorded line equal to the URL shows that neither happened.
  const std::string url = "https://reg.example/device?a=1&b=$(touch pwned) 'x'";
  ASSERT_TRUE(openBrowser(url));
  EXPECT_EQ(fake.args(), url + "\n");
  // The scheme is matched without regard to case.
  EXPECT_TRUE(openBrowser("HTTP://127.0.0.1:8080/device"));
}

TEST(OpenBrowser, OnlyWebUrlsAreOpened) {
  FakeXdgOpen fake(0);
  // These include "-h", which xdg-open would take as an option, and a URL with a leading space.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "-h", "smb://host/share", "", "ftp://x",
                          " https://leading.space", "httpx://x"}) {
    auto st = openBrowser(url);
    ASSERT_FALSE(st) << url;
    EXPECT_NE(st.error().message().find("not an http or https URL"), std::string::npos);
  }
  EXPECT_EQ(fake.args(), "");
}

TEST(OpenBrowser, FailureOrAbsenceOfXdgOpenIsAnError) {
  {
    FakeXdgOpen failing(3);
    auto st = openBrowser("https://reg.example/device");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "xdg-open exited with status 3");
    EXPECT_EQ(failing.args(), "https://reg.example/device\n");
  }
  FakeXdgOpen present(0);
  // Deleting the script leaves PATH with no xdg-open at all.
  ASSERT_TRUE(removeFile(present.binDir() + "/xdg-open"));
  EXPECT_FALSE(openBrowser("https://reg.example/device"));
}

// Without a display xdg-open could only try text browsers (and print its
// complaints): nothing is started and the caller prints the URL at once.
TEST(OpenBrowser, NeedsADisplayToStartAnything) {
  struct Case {
    const char* display;
    const char* wayland;
    bool started;
  };
  // An empty variable counts as unset. Either non-empty DISPLAY or non-empty WAYLAND_DISPLAY is
  // enough to start.
  for (const Case& c : std::vector<Case>{{nullptr, nullptr, false},
                                         {"", "", false},
                                         {"", nullptr, false},
                                         {":0", nullptr, true},
                                         {nullptr, "wayland-0", true},
                                         {"", "wayland-0", true}}) {
    SCOPED_TRACE(std::string("DISPLAY=") + (c.display ? c.display : "(unset)") +
                 " WAYLAND_DISPLAY=" + (c.wayland ? c.wayland : "(unset)"));
    FakeXdgOpen fake(0);
    // These override the fake's own DISPLAY and WAYLAND_DISPLAY. They are destroyed first, so the
    // fake then restores the original values.
    ScopedVariable display("DISPLAY", c.display);
    ScopedVariable wayland("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(hasDisplay(), c.started);
    auto st = openBrowser("https://reg.example/device");
    EXPECT_EQ(st.has_value(), c.started);
    if (!st) {
      EXPECT_EQ(st.error().message(), "no display to open a browser on");
    }
    EXPECT_EQ(fake.args(), c.started ? "https://reg.example/device\n" : "");
  }
}

}  // namespace
}  // namespace vr::platform

/*
 * Tests openBrowser by putting a fake xdg-open script alone on PATH that appends each argument it
 * gets, one per line, to an args file and exits with a chosen status. Each test builds a
 * FakeXdgOpen, calls openBrowser, then reads the args file to see exactly what reached the
 * program, if anything. The fake's destructor restores the saved PATH. Because PATH holds only the
 * fake's bin folder, deleting the script leaves no xdg-open to find.
 */
#include "platform/browser.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/files.hpp"
#include "support/testutil.hpp"

namespace vr::platform {
namespace {

// Puts a fake xdg-open, which records its arguments one per line and exits
// with `status`, alone on PATH for the life of the object.
class FakeXdgOpen {
 public:
  explicit FakeXdgOpen(int status) {
    // printf '%s\n' writes each argument verbatim on its own line, so args() equals the URL plus
    // one newline only when the URL arrived as a single argument.
    test::writeFile(dir_.sub("bin/xdg-open"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" +
                                                  dir_.sub("args") + "\"; done\nexit " + std::to_string(status) + "\n");
    EXPECT_TRUE(chmodPath(dir_.sub("bin/xdg-open"), 0755));
    const char* old = std::getenv("PATH");
    // getenv returns null when PATH is unset; keeping an empty string lets the destructor still
    // call setenv.
    saved_ = old ? old : "";
    ::setenv("PATH", dir_.sub("bin").c_str(), 1);
  }
  ~FakeXdgOpen() { ::setenv("PATH", saved_.c_str(), 1); }
  std::string args() const { return test::readFile(dir_.sub("args")); }
  std::string binDir() const { return dir_.sub("bin"); }

 private:
  test::TempDir dir_;
  std::string saved_;
};

TEST(OpenBrowser, PassesTheUrlAsOneArgumentWithoutAShell) {
  FakeXdgOpen fake(0);
  // The ampersand, $(...) and quotes would be split or expanded by a shell; recording them
  // verbatim shows the URL was passed straight through as one argument.
  const std::string url = "https://reg.example/device?a=1&b=$(touch pwned) 'x'";
  ASSERT_TRUE(openBrowser(url));
  EXPECT_EQ(fake.args(), url + "\n");
  // An upper-case scheme with an IP host and port is still accepted, so the scheme check ignores
  // case.
  EXPECT_TRUE(openBrowser("HTTP://127.0.0.1:8080/device"));
}

TEST(OpenBrowser, OnlyWebUrlsAreOpened) {
  FakeXdgOpen fake(0);
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "-h", "smb://host/share", "", "ftp://x",
                          " https://leading.space", "httpx://x"}) {
    auto st = openBrowser(url);
    ASSERT_FALSE(st) << url;
    EXPECT_NE(st.error().message().find("not an http or https URL"), std::string::npos);
  }
  // An empty args file shows xdg-open was never started for any rejected URL.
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
  // With its only PATH entry emptied, openBrowser cannot find xdg-open and must return an error.
  ASSERT_TRUE(removeFile(present.binDir() + "/xdg-open"));
  EXPECT_FALSE(openBrowser("https://reg.example/device"));
}

}  // namespace
}  // namespace vr::platform

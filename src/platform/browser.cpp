// platform/browser.hpp on Linux; isWebUrl is platform/browser_shared.cpp.
#include "platform/browser.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/strings.hpp"
#include "platform/environment.hpp"

extern char** environ;

namespace vr::platform {

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (auto value = environmentVariable(name); value && !value->empty()) return true;
  }
  return false;
}

core::Status openBrowser(const std::string& url) {
  if (!isWebUrl(url))
    return core::fail(core::errorf("refusing to open {}: not an http or https URL", core::quote(url)));
  // Without a display xdg-open can only try text browsers on our terminal.
  if (!hasDisplay()) return core::fail(core::Error("no display to open a browser on"));

  std::string program = "xdg-open";
  std::string arg = url;
  char* argv[] = {program.data(), arg.data(), nullptr};
  // The opener's own complaints ("www-browser: not found", ...) would bury
  // the code prompt; a failure is reported by its exit status instead.
  posix_spawn_file_actions_t actions;
  if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0)
    return core::fail(core::sysError("start xdg-open", rc));
  int rc = ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (rc == 0) rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return core::fail(core::sysError("start xdg-open", rc));

  // xdg-open usually hands the URL over and exits at once; a failure status
  // (no opener on a headless machine) means the user must open it by hand.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return core::fail(core::Error("xdg-open: not found"));
      return core::fail(core::errorf("xdg-open exited with status {}",
                                     WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
    }
    if (done < 0 && errno != EINTR) return core::fail(core::sysError("wait for xdg-open", errno));
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still running (some openers stay with the browser): reap it in the
  // background so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace vr::platform

// The built program started in the background, for tests that signal, freeze,
// kill or race it while it runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vr::test {

struct SpawnOptions {
  std::string errFile;          // standard error goes to this file (created or truncated); empty: /dev/null
  std::string cwd;              // working folder; empty keeps ours
  bool withoutDisplay = false;  // DISPLAY and WAYLAND_DISPLAY removed, so a login never starts a browser
  bool defaultSignals = false;  // SIGINT and SIGTERM at their default dispositions and no signal blocked,
                                // whatever ours are
};

// velmor-registry with `args` and HOME set to `home`, standard input and
// output on /dev/null. Killed (SIGKILL) and reaped when the object goes away
// while it still runs.
class Spawned {
 public:
  Spawned(const std::string& home, const std::vector<std::string>& args, const SpawnOptions& opts = {});
  ~Spawned();
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  bool started() const { return pid_ > 0; }
  bool running();
  void signal(int sig);
  // SIGSTOP: the program stands still where it is until killed.
  void freeze();
  // SIGKILL, then wait. True when the program was still running.
  bool kill();
  // Exit status, 128+signal when a signal ended it; waits as long as it runs.
  int wait();
  // The same, or -1 when it did not end within `limit`. endedBySignal() tells
  // a signal's status from an exit status.
  int waitFor(std::chrono::milliseconds limit);
  bool endedBySignal() const { return bySignal_; }

 private:
  int ended(int status);

  pid_t pid_ = -1;
  bool bySignal_ = false;
};

}  // namespace vr::test

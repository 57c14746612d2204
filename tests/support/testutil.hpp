// Helpers shared by the test programs: temporary folders and running the
// built program (or any program) with captured output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vr::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() joined with `rel`.
  std::string sub(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

struct RunResult {
  int exitCode = -1;  // exit status, or 128+signal when killed by a signal
  std::string out;    // standard output
  std::string err;    // standard error
  long maxRssKb = 0;  // the child's peak resident memory in KiB (ru_maxrss)
};

struct RunOptions {
  std::string stdinData;                     // written to the child's standard input, then closed
  std::map<std::string, std::string> env;    // set (added to or replacing the inherited environment)
  std::vector<std::string> unsetEnv;         // removed from the inherited environment
  std::string cwd;                           // working folder; empty keeps ours
  std::chrono::milliseconds timeout{60000};  // the child is killed after this
};

// The offset of the first byte in `s` that a terminal would act on (C0
// controls other than the line feed, DEL, C1 controls written as UTF-8), or
// npos when there is none.
size_t rawControlAt(const std::string& s);

// Runs `argv` (argv[0] looked up on PATH when it has no slash) and waits.
RunResult run(const std::vector<std::string>& argv, const RunOptions& opts = {});

// Runs the built velmor-registry with `args` and HOME set to `home`.
RunResult runVr(const std::string& home, const std::vector<std::string>& args, RunOptions opts = {});

// Path of the built program and of the source tree.
std::string binaryPath();
std::string sourceDir();

// The mode bits of `path` itself (a link is not followed) kept by `bits`:
// the permissions with the set-id and sticky bits by default, 0777 for the
// permissions alone. A failed look-up fails the test and gives 0.
mode_t modeOf(const std::string& path, mode_t bits = 07777);

// Whole file content ("" when it cannot be read) and a small writer that
// creates parent folders.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);

}  // namespace vr::test

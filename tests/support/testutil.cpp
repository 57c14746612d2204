/*
 * Carries the shared test helpers: a mkdtemp folder that deletes itself, and a fork/exec runner
 * that feeds standard input and drains standard output and error through poll under a deadline. It
 * also has a scanner for terminal control bytes and small file and path helpers. runVr goes
 * through run with argv[0] set to the built binary and HOME overridden. Captured bytes, the exit
 * status and the child's peak memory come back in one RunResult.
 */
#include "support/testutil.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace vr::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp fills in the six X's in place, which is
  // why the template is copied into a writable, NUL-terminated buffer.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vr-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only entries removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped so chmod never reaches through one to a file outside the folder; folders
    // get 0700 so remove_all can list and unlink inside them.
    if (!it->is_symlink()) ::chmod(it->path().c_str(), it->is_directory() ? 0700 : 0600);
  }
  std::filesystem::remove_all(path_, ec);
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& opts) {
  int inPipe[2], outPipe[2], errPipe[2];
  // O_CLOEXEC keeps the pipe ends from surviving exec in the child beyond the three descriptors
  // dup2 puts on 0, 1 and 2.
  if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  // The environment goes through a map: unsetEnv is applied before env, so a key named in both
  // ends up set to the env value.
  std::map<std::string, std::string> envMap;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) envMap[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& k : opts.unsetEnv) envMap.erase(k);
  for (const auto& [k, v] : opts.env) envMap[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : envMap) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::setpgid(0, 0);
    // 126 marks a working folder that cannot be entered and 127 a program that could not be
    // executed, so neither looks like the program's own exit status.
    if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) _exit(126);
    ::execvpe(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  // Feed stdin without blocking forever on a child that never reads it.
  ::signal(SIGPIPE, SIG_IGN);
  ::fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  bool inOpen = true;
  // Empty stdinData closes the write end at once, so the child reads end of file immediately and
  // the pipe is never polled.
  if (opts.stdinData.empty()) {
    ::close(inPipe[1]);
    inOpen = false;
  }

  RunResult res;
  bool outOpen = true, errOpen = true;
  auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  bool killed = false;
  // Runs until both output pipes report end of file. Standard input is fed in the same loop, so a
  // child that fills its output pipe before reading its input cannot deadlock against us.
  while (outOpen || errOpen) {
    std::vector<pollfd> fds;
    if (outOpen) fds.push_back({outPipe[0], POLLIN, 0});
    if (errOpen) fds.push_back({errPipe[0], POLLIN, 0});
    if (inOpen) fds.push_back({inPipe[1], POLLOUT, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    // The wait is capped at 1000 ms so the deadline is checked at least once a second.
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(left.count(), 1000)));
    // A poll failure other than EINTR ends the loop early; the child is still waited for below.
    if (n < 0 && errno != EINTR) break;
    for (const auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == inPipe[1]) {
        ssize_t w = ::write(inPipe[1], opts.stdinData.data() + written, opts.stdinData.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A write error other than EAGAIN (EPIPE once the child closes its input, now that SIGPIPE
        // is ignored) counts the input as done so the pipe gets closed.
        if (w < 0 && errno != EAGAIN) written = opts.stdinData.size();
        if (written >= opts.stdinData.size()) {
          ::close(inPipe[1]);
          inOpen = false;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = ::read(p.fd, buf, sizeof buf);
      if (r > 0) {
        (p.fd == outPipe[0] ? res.out : res.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
        if (p.fd == outPipe[0])
          outOpen = false;
        else
          errOpen = false;
      }
    }
  }
  // Closes the write end if the loop ended before all input was written, so a child still reading
  // gets end of file.
  if (inOpen) ::close(inPipe[1]);
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  res.maxRssKb = usage.ru_maxrss;
  // A timed-out run reports -1 whatever status the kill left. Otherwise a signal gives 128 plus
  // its number: SIGKILL (9) gives 137.
  if (killed)
    res.exitCode = -1;
  else if (WIFEXITED(status))
    res.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    res.exitCode = 128 + WTERMSIG(status);
  return res;
}

size_t rawControlAt(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // C0 bytes and DEL are caught byte by byte; C1 controls are caught in their two-byte UTF-8
    // form, 0xC2 followed by 0x80 to 0x9F. For example, "ok\x1b" gives 2.
    if ((c < 0x20 && c != '\n') || c == 0x7F) return i;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) < 0xA0)
      return i;
  }
  return std::string::npos;
}

RunResult runVr(const std::string& home, const std::vector<std::string>& args, RunOptions opts) {
  std::vector<std::string> argv{binaryPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  // HOME overrides any HOME inherited or already in opts.env; opts is taken by value, so the
  // caller's options stay as they were.
  opts.env["HOME"] = home;
  return run(argv, opts);
}

// Both paths are compile-time macros set by the build.
std::string binaryPath() { return VR_BINARY_PATH; }
std::string sourceDir() { return VR_SOURCE_DIR; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

mode_t modeOf(const std::string& path, mode_t bits) {
  struct stat st {};
  // lstat reports a link's own mode, not its target's.
  if (::lstat(path.c_str(), &st) != 0) {
    ADD_FAILURE() << "lstat " << path << ": " << std::strerror(errno);
    return 0;
  }
  return st.st_mode & bits;
}

}  // namespace vr::test

/*
 * Runs a child program on a pseudo-terminal and lets a test read its output and type input. The
 * constructor forks with forkpty, and the parent keeps the master descriptor. pump() is the only
 * reader and appends to out_; expect() and wait() call it in slices of at most 200 ms against
 * their own deadlines. wait() reaps the child and sets done_, which stops the destructor from
 * killing an already reaped process.
 */
#include "support/pty.hpp"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "support/testutil.hpp"

namespace vr::test {

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                       const std::string& cwd) {
  // The copy gives writable strings for execvp's char* array.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  struct winsize ws {};
  // A fixed window size keeps the child's output layout independent of the terminal the tests run
  // in.
  ws.ws_row = 50;
  ws.ws_col = 200;
  pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    // A failed chdir exits with 126 and a failed exec with 127, so wait() can tell them apart.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
    ::execvp(argp[0], argp.data());
    _exit(127);
  }
}

PtyProcess::~PtyProcess() {
  if (!done_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

bool PtyProcess::pump(std::chrono::milliseconds timeout) {
  pollfd p{master_, POLLIN, 0};
  int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
  // A time-out or a poll error counts as "still running"; only a read result can end the output.
  if (n <= 0) return true;
  char buf[4096];
  ssize_t r = ::read(master_, buf, sizeof buf);
  if (r > 0) {
    out_.append(buf, static_cast<size_t>(r));
    return true;
  }
  if (r < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  return false;  // EIO: the slave side is closed, the program has ended
}

bool PtyProcess::expect(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // output() rebuilds the normalized text on every pass, so a match can span a "\r\n" that arrived
  // in two reads.
  while (output().find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // When the output ends, one last check decides, since the final read may have brought the
    // text.
    if (!pump(std::min(left, std::chrono::milliseconds(200)))) return output().find(text) != std::string::npos;
  }
  return true;
}

void PtyProcess::send(const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t w = ::write(master_, text.data() + off, text.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Any other write error drops the rest of the text without reporting it.
      return;
    }
    off += static_cast<size_t>(w);
  }
}

void PtyProcess::sendEof() {
  struct termios t {};
  char eof = 4;
  // The terminal's configured EOF character is used, falling back to 4 (Ctrl-D) when it cannot be
  // read.
  if (::tcgetattr(master_, &t) == 0) eof = static_cast<char>(t.c_cc[VEOF]);
  send(std::string(1, eof));
}

int PtyProcess::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      done_ = true;
      return -1;
    }
    // End of output means the child closed the terminal; the blocking waitpid after the loop then
    // collects it.
    if (!pump(std::min(left, std::chrono::milliseconds(200)))) break;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // After the child exits, this drains what is still buffered and keeps reading only while
      // data is ready at once.
      while (pump(std::chrono::milliseconds(50))) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
      }
      done_ = true;
      // For example, exit(3) gives 3, and death by SIGTERM (15) gives 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  done_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string PtyProcess::output() const {
  std::string s;
  s.reserve(out_.size());
  for (size_t i = 0; i < out_.size(); ++i) {
    // Only a '\r' directly followed by '\n' is dropped; a lone '\r' stays.
    if (out_[i] == '\r' && i + 1 < out_.size() && out_[i + 1] == '\n') continue;
    s += out_[i];
  }
  return s;
}

std::vector<std::string> vrArgv(const std::vector<std::string>& args) {
  // binaryPath() comes from the test utilities and names the built program.
  std::vector<std::string> argv{binaryPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace vr::test

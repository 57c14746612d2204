/*
 * Starts the built program with posix_spawn and follows it by its pid until it is waited for or
 * killed. The constructor builds argv and an environment copied from ours with HOME replaced. It
 * also routes the three standard streams and can reset signal handling. Every later call works on
 * pid_, which ended() and kill() set to -1 once the child is reaped, so the destructor only kills
 * a child still on record.
 */
#include "support/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "support/testutil.hpp"

extern char** environ;

namespace vr::test {

Spawned::Spawned(const std::string& home, const std::vector<std::string>& args, const SpawnOptions& opts) {
  std::vector<std::string> argv{binaryPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  // HOME is dropped from the inherited entries and added once at the end, so the child sees
  // exactly one HOME: the given one.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (kv.starts_with("HOME=")) continue;
    if (opts.withoutDisplay && (kv.starts_with("DISPLAY=") || kv.starts_with("WAYLAND_DISPLAY="))) continue;
    env.push_back(kv);
  }
  env.push_back("HOME=" + home);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // An empty errFile sends standard error to /dev/null; a named file is created or truncated with
  // mode 0600.
  std::string errFile = opts.errFile.empty() ? "/dev/null" : opts.errFile;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (opts.defaultSignals) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  // A failed spawn leaves pid_ at -1, so started() is false and the destructor does nothing.
  if (posix_spawn(&pid_, argp[0], &fa, &attr, argp.data(), envp.data()) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
}

Spawned::~Spawned() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Spawned::running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

void Spawned::signal(int sig) { ::kill(pid_, sig); }

void Spawned::freeze() { ::kill(pid_, SIGSTOP); }

bool Spawned::kill() {
  bool running = ::waitpid(pid_, nullptr, WNOHANG) == 0;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return running;
}

int Spawned::ended(int status) {
  pid_ = -1;
  bySignal_ = WIFSIGNALED(status);
  // A signal maps to 128 plus its number, as a shell reports it: SIGINT (2) gives 130, SIGTERM
  // (15) gives 143.
  return bySignal_ ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

int Spawned::wait() {
  int status = 0;
  ::waitpid(pid_, &status, 0);
  return ended(status);
}

int Spawned::waitFor(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // Polls every 10 ms. On timeout it returns -1 without clearing pid_, so the child stays on
  // record and the destructor still kills it.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ended(status);
}

}  // namespace vr::test

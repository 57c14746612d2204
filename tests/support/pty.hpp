// Runs a program on a pseudo-terminal (forkpty), so that its standard input,
// output and error are an interactive terminal, and talks to it like a user:
// wait for a prompt, type an answer, read everything it printed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace vr::test {

class PtyProcess {
 public:
  // Starts `argv` (argv[0] looked up on PATH when it has no slash) with the
  // inherited environment changed by `env`, in `cwd` when not empty.
  PtyProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& cwd = "");
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Waits until the output so far contains `text`; false on time-out or when
  // the program ends without printing it.
  bool expect(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Types `text` (include "\n" to press Enter).
  void send(const std::string& text);
  // Sends end of input (Ctrl-D at the start of a line).
  void sendEof();
  // Waits for the program to end, reading the rest of its output; gives the
  // exit status, 128+signal when killed by a signal, -1 on time-out (the
  // program is then killed).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Everything printed so far, with the terminal's "\r\n" turned into "\n".
  std::string output() const;

 private:
  // Reads what is available within `timeout`; false at end of output.
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int master_ = -1;
  bool done_ = false;
  std::string out_;
};

// The argument list that runs the built velmor-registry with `args`.
std::vector<std::string> vrArgv(const std::vector<std::string>& args);

}  // namespace vr::test

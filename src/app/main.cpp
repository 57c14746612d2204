// Process entry: build the environment, run the program, exit with its status.
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/env.hpp"
#include "app/exit.hpp"
#include "platform/code_pages.hpp"

#ifdef _WIN32
#include <fmt/format.h>

#include "platform/win/text.hpp"

// On Windows the arguments are read as UTF-16 (GetCommandLineW) and turned
// into UTF-8: main's narrow argv holds them in the ANSI code page.
int main() {
  auto commandLine = vr::platform::win::commandLineArguments();
  if (!commandLine) {
    vr::app::standardError().write(fmt::format("velmor-registry: error: {}\n", commandLine.error()));
    vr::app::exitProcess(1);
  }
  std::vector<std::string> args;
  if (!commandLine->empty()) args.assign(commandLine->begin() + 1, commandLine->end());
  const vr::commands::Env env = vr::app::systemEnv();
  vr::app::exitProcess(vr::app::runProgram(args, env));
}
#else
int main(int argc, char** argv) {
  vr::platform::mapStartupCode();
  // libcurl (and with it OpenSSL) is set up on the first HTTP exchange, not
  // here: commands that never go online start without that cost.
  std::vector<std::string> args(argv + 1, argv + argc);
  const vr::commands::Env env = vr::app::systemEnv();
  vr::app::exitProcess(vr::app::runProgram(args, env));
}
#endif

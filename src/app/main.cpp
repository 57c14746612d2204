// Process entry: build the environment, run the program, exit with its status.
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/env.hpp"
#include "app/exit.hpp"
#include "platform/code_pages.hpp"

int main(int argc, char** argv) {
  vr::platform::mapStartupCode();
  // libcurl (and with it OpenSSL) is set up on the first HTTP exchange, not
  // here: commands that never go online start without that cost.
  std::vector<std::string> args(argv + 1, argv + argc);
  const vr::commands::Env env = vr::app::systemEnv();
  vr::app::exitProcess(vr::app::runProgram(args, env));
}

// Process entry: parse the command line, run one command, exit with its status.
#include <iostream>
#include <string>
#include <vector>

#include "cli/app.hpp"

int main(int argc, char** argv) {
  // libcurl (and with it OpenSSL) is set up on the first HTTP exchange, not
  // here: commands that never go online start without that cost.
  std::vector<std::string> args(argv + 1, argv + argc);
  vr::cli::exitProcess(vr::cli::runProgram(args, std::cout, std::cerr));
}

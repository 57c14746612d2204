// Process entry: parse the command line, run one command, exit with its status.
#include <iostream>
#include <string>
#include <vector>

#include "cli/app.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  vr::cli::exitProcess(vr::cli::runProgram(args, std::cout, std::cerr));
}

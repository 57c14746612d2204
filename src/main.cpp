// Process entry: parse the command line, run one command, exit with its status.
#include <iostream>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "net/http.hpp"

int main(int argc, char** argv) {
  // libcurl is set up once, before any command or thread exists.
  vr::net::globalInit();
  std::vector<std::string> args(argv + 1, argv + argc);
  vr::cli::exitProcess(vr::cli::runProgram(args, std::cout, std::cerr));
}

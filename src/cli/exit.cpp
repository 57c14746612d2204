/*
 * Flushes both standard streams, then ends the process through std::exit.
 */
#include "cli/exit.hpp"

#include <cstdlib>
#include <iostream>

namespace vr::cli {

void exitProcess(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::exit(status);
}

}  // namespace vr::cli

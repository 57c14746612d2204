#include "app/exit.hpp"

#include <cstdlib>
#include <iostream>

namespace vr::app {

void exitProcess(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::exit(status);
}

}  // namespace vr::app

/*
 * Flushes both program streams before std::exit ends the process.
 */
#include "app/exit.hpp"

#include <cstdlib>

#include "app/env.hpp"

namespace vr::app {

void exitProcess(int status) {
  standardOutput().flush();
  standardError().flush();
  std::exit(status);
}

}  // namespace vr::app

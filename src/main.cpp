// Process entry. The command tree, parsing and the fatal path live in cli/.
#include <cstdio>

#include "cli/command.hpp"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf("%s\n", vr::cli::kVersion);
  return 0;
}

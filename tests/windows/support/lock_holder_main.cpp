// A helper of the Windows lock tests: takes the named lock of its arguments
// (folder, kind, target), prints "held" or the error, and keeps the lock until
// its standard input ends.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "platform/lock.hpp"
#include "platform/win/text.hpp"

int main() {
  auto args = vr::platform::win::commandLineArguments();
  if (!args || args->size() != 4) return 2;
  _setmode(_fileno(stdout), _O_BINARY);  // "\n", not "\r\n"
  auto lock = vr::platform::acquire((*args)[1], (*args)[2], (*args)[3]);
  std::printf("%s\n", lock ? "held" : lock.error().message().c_str());
  std::fflush(stdout);
  if (!lock) return 1;
  char buffer[64];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
  return 0;
}

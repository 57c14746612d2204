// A helper of the Windows tests: writes each of its arguments (after the
// program's name) on a line of its own to standard output, read the way the
// program reads its command line and written the way the program writes.
#include <memory>

#include "platform/win/text.hpp"

int main() {
  using namespace vr::platform::win;
  auto args = commandLineArguments();
  if (!args) return 2;
  auto out = makeStandardOutput(StandardStream::Output);
  for (size_t i = 1; i < args->size(); ++i) {
    out->write((*args)[i]);
    out->write("\n");
  }
  out->flush();
  return out->failed() ? 1 : 0;
}

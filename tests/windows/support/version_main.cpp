// A stand-in for the program in the Windows update tests, built twice at two
// versions: prints its version; with the argument "wait" it then keeps
// running (so its file is a running executable) until its standard input
// ends.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // "\n", not "\r\n"
  std::printf("%s\n", VR_TEST_PROGRAM_VERSION);
  std::fflush(stdout);
  if (argc > 1 && std::strcmp(argv[1], "wait") == 0) {
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
  }
  return 0;
}

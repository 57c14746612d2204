// Writes the program's manual page (app::manPage) to the file named by its
// one argument; the build runs it to make velmor-registry.1.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "app/man_page.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: man-page OUTPUT\n";
    return 2;
  }
  const std::string page = vr::app::manPage();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << page;
  out.close();
  if (!out) {
    std::cerr << "man-page: could not write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}

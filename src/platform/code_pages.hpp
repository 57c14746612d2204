// Mapping the start-up code in one call.
//
// In optimised builds the link places the functions the quick commands run,
// main, the static initialisers and the code of archives without a section
// per function next to each other (cmake/startup-order.txt), between two
// marker functions of this file. A start that maps that stretch with one
// madvise call takes one system call instead of a page fault for each 64 KB
// of it: on a virtual machine a fault costs 20 to 30 µs, mapping the ~90
// pages about 30 µs.
#pragma once

#include <cstdint>

namespace vr::platform {

// The stretch to map, from the addresses of the two markers: whole pages,
// empty when `end` is not after `begin` or the stretch is larger than
// `limit` bytes (a build whose link did not place the markers around the
// start-up code).
struct CodeRange {
  uintptr_t begin = 0;
  uintptr_t end = 0;
};
CodeRange startupCodeRange(uintptr_t begin, uintptr_t end, uintptr_t pageSize, uintptr_t limit);

// Maps the start-up code (MADV_POPULATE_READ, Linux 5.14 and later; older
// kernels refuse it and the pages come in by faults as before). Call it first
// thing in main.
void mapStartupCode() noexcept;

}  // namespace vr::platform

#include "platform/code_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

// The markers: the order file names their sections first and last. Empty
// bodies of their own (never folded into one: their addresses must differ).
extern "C" {
__attribute__((noinline, used)) void vrStartupCodeBegin() { __asm__ volatile(""); }
__attribute__((noinline, used)) void vrStartupCodeEnd() { __asm__ volatile("" ::: "memory"); }
}

namespace vr::platform {

namespace {

#ifndef MADV_POPULATE_READ
constexpr int MADV_POPULATE_READ = 22;  // Linux 5.14
#endif

// More than the start-up code ever takes (about 360 KB): a larger stretch
// means the markers were not placed around it.
constexpr uintptr_t kMaxStartupCode = uintptr_t{1} << 20;

}  // namespace

CodeRange startupCodeRange(uintptr_t begin, uintptr_t end, uintptr_t pageSize, uintptr_t limit) {
  if (pageSize == 0 || end <= begin || end - begin > limit) return {};
  return CodeRange{begin & ~(pageSize - 1), (end + pageSize - 1) & ~(pageSize - 1)};
}

void mapStartupCode() noexcept {
  int page = ::getpagesize();
  if (page <= 0) return;
  CodeRange r =
      startupCodeRange(reinterpret_cast<uintptr_t>(&vrStartupCodeBegin), reinterpret_cast<uintptr_t>(&vrStartupCodeEnd),
                       static_cast<uintptr_t>(page), kMaxStartupCode);
  if (r.end == r.begin) return;
  // The page start, reached from the marker's own address.
  auto* marker = reinterpret_cast<char*>(&vrStartupCodeBegin);
  char* start = marker - (reinterpret_cast<uintptr_t>(marker) - r.begin);
  // Only a hint: any failure leaves the pages to come in by faults.
  (void)::madvise(start, r.end - r.begin, MADV_POPULATE_READ);
}

}  // namespace vr::platform

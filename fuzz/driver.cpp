// The libFuzzer entry point around the one target linked with it.
#include <cstdio>
#include <cstdlib>

#include "targets/target.hpp"

namespace vr::fuzz {

namespace {
TargetFn& theTarget() {
  static TargetFn fn = nullptr;
  return fn;
}
}  // namespace

Registration::Registration(const char*, TargetFn fn) { theTarget() = fn; }

const std::vector<Target>& targets() {
  static const std::vector<Target> none;
  return none;
}

void checkFailed(const char* file, int line, const std::string& what) {
  std::fprintf(stderr, "property failed at %s:%d: %s\n", file, line, what.c_str());
  std::abort();
}

}  // namespace vr::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return vr::fuzz::theTarget()(data, size); }

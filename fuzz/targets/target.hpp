// One fuzz target body, built twice: as a libFuzzer program (fuzz/driver.cpp
// supplies LLVMFuzzerTestOneInput) and into the replay test of the normal
// build (tests/fuzz), which runs every body over its committed seeds and
// regression inputs.
//
//   VR_FUZZ_TARGET(semver) { ... use data and size ... return 0; }
//
// A property that does not hold is reported with VR_FUZZ_CHECK: the fuzzer
// aborts with the message, the replay test fails with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vr::fuzz {

using TargetFn = int (*)(const uint8_t* data, size_t size);

// Called when a property does not hold; never returns.
[[noreturn]] void checkFailed(const char* file, int line, const std::string& what);

// The test build keeps every target by name; the fuzzer build keeps one.
struct Registration {
  Registration(const char* name, TargetFn fn);
};
struct Target {
  std::string name;
  TargetFn fn;
};
const std::vector<Target>& targets();

// The input split at NUL bytes (a field per part; no NUL gives one field).
inline std::vector<std::string_view> fields(const uint8_t* data, size_t size) {
  std::vector<std::string_view> out;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (;;) {
    size_t nul = rest.find('\0');
    out.push_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return out;
}

}  // namespace vr::fuzz

#define VR_FUZZ_TARGET(name)                                                                  \
  static int vrFuzzBody_##name(const uint8_t* data, size_t size);                             \
  static const ::vr::fuzz::Registration vrFuzzRegistration_##name(#name, &vrFuzzBody_##name); \
  static int vrFuzzBody_##name(const uint8_t* data, size_t size)

#define VR_FUZZ_CHECK(cond, what)                                     \
  do {                                                                \
    if (!(cond)) ::vr::fuzz::checkFailed(__FILE__, __LINE__, (what)); \
  } while (0)

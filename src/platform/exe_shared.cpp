// The parts of platform/exe.hpp the same on every system: the architecture
// the compiler built for. buildOs and hideFile are each system's
// (platform/exe.cpp, platform/win/exe.cpp).
#include "platform/exe.hpp"

namespace vr::platform {

std::string_view buildArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__ARM_ARCH) && defined(__arm__)
#define VR_STR2(x) #x
#define VR_STR(x) VR_STR2(x)
  return "armv" VR_STR(__ARM_ARCH);
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

}  // namespace vr::platform

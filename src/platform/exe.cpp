#include "platform/exe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.hpp"

namespace vr::platform {

std::string_view buildOs() { return "linux"; }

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

namespace {
core::Error opError(std::string_view op, const std::string& path, int err) {
  return core::sysError(fmt::format("{} {}", op, path), err);
}
}  // namespace

core::Status writeNewFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return core::fail(opError("open", path, errno));
  auto failWith = [&](core::Error e) -> core::Status {
    ::close(fd);
    ::unlink(path.c_str());
    return core::fail(std::move(e));
  };
  if (auto st = writeAll(fd, data, path); !st) return failWith(st.error());
  if (::fchmod(fd, mode) != 0) return failWith(opError("chmod", path, errno));
  if (::fsync(fd) != 0) return failWith(opError("sync", path, errno));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return core::fail(opError("close", path, err));
  }
  return {};
}

core::Status hideFile(const std::string& path) {
  (void)path;
  return {};
}

}  // namespace vr::platform

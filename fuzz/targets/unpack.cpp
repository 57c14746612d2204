// The update archive reader: asset bytes in memory under one of the asset
// name endings. Any bytes give an executable or an error naming the asset,
// never more than the size limit; a plain asset is its own executable. The
// entry name rule only accepts names that start with the command.
//
// Input: one byte picking the asset name ending, then the asset bytes.
#include <fmt/format.h>

#include "targets/target.hpp"
#include "update/unpack.hpp"

VR_FUZZ_TARGET(unpack) {
  if (size == 0) return 0;
  static const char* const kNames[] = {
      "velmor-registry_linux_amd64.zip", "velmor-registry_linux_amd64.tar.gz", "velmor-registry_linux_amd64.tgz",
      "velmor-registry_linux_amd64.gz",  "velmor-registry_linux_amd64.gzip",   "velmor-registry_linux_amd64.tar.xz",
      "velmor-registry_linux_amd64.xz",  "velmor-registry_linux_amd64.bz2",    "velmor-registry_linux_amd64",
  };
  const std::string name = kNames[data[0] % std::size(kNames)];
  std::string_view asset(reinterpret_cast<const char*>(data) + 1, size - 1);
  const vr::update::ExecutableName want{"velmor-registry", "linux", "amd64"};

  auto exe = vr::update::extractExecutable(asset, name, want);
  if (exe) {
    VR_FUZZ_CHECK(exe->size() <= vr::update::kMaxExecutableSize, "executable over the limit");
    if (name.find('.') == std::string::npos) VR_FUZZ_CHECK(*exe == asset, "a plain asset changed");
  } else {
    VR_FUZZ_CHECK(exe.error().message().find(name) != std::string::npos,
                  fmt::format("error does not name the asset: {}", exe.error().message()));
  }

  // The asset bytes as an entry name.
  if (vr::update::matchesExecutableName(asset, want))
    VR_FUZZ_CHECK(asset.starts_with(want.command), fmt::format("name {} accepted", asset));
  return 0;
}

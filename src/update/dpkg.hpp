// Whether a Debian package installed a file. dpkg lists the files of every
// installed package in <root>/var/lib/dpkg/info/<package>[:<arch>].list, one
// absolute path per line (paths below <root>, as with `dpkg --root`).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vr::update {

// dpkg's database below a root.
inline constexpr std::string_view kDpkgInfoDir = "var/lib/dpkg/info";
// Limits on what is read of it: list files larger than this are skipped, and
// at most this many are read.
inline constexpr size_t kMaxDpkgListBytes = size_t{64} << 20;
inline constexpr size_t kMaxDpkgLists = 100000;

// The name (without ":<arch>") of the package whose file list holds `path`,
// an absolute path with links resolved: a listed path is the same file when
// its text below `root` is `path`, or when it has the same base name and is
// the same file (device and inode; /bin is /usr/bin on merged-/usr systems).
// No value when no list holds it, and when there is no database under
// `root` or it cannot be read: then nothing tells that a package owns it.
// Never a value on a build for another system than Linux.
std::optional<std::string> debianPackageOwning(const std::string& root, const std::string& path);

}  // namespace vr::update

// Windows only (built by the `windows` preset): the reparse data of links.
// A directory junction is an NTFS mount-point reparse point: a folder whose
// reparse data names the target. These functions make and read that data as
// bytes, so that both can be checked without a file system that takes
// junctions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vr::platform::win {

inline constexpr uint32_t kReparseTagMountPoint = 0xA0000003;
inline constexpr uint32_t kReparseTagSymlink = 0xA000000C;
// The largest reparse data the system keeps (MAXIMUM_REPARSE_DATA_BUFFER_SIZE).
inline constexpr size_t kMaxReparseData = 16 * 1024;

// The name the system resolves for a junction to the absolute path `target`:
// "\??\" and the path for a drive path ("C:\x"); "\??\UNC\" and the path
// without its two leading backslashes for a share ("\\server\share\x"); "\??\"
// and the path without its prefix for a path already in "\\?\" form.
std::wstring junctionSubstituteName(std::wstring_view target);

// The mount-point reparse data buffer of a junction to the absolute path
// `target`, as FSCTL_SET_REPARSE_POINT takes it: the tag, the data length, the
// offsets and lengths of the substitute name (first) and of the print name
// (the target unchanged), then both names in UTF-16, each with a terminating
// zero. Fails when the names do not fit in reparse data.
core::Result<std::vector<uint8_t>> mountPointReparseData(std::wstring_view target);

// What reparse data read back with FSCTL_GET_REPARSE_POINT says.
struct ReparseTarget {
  bool isLink = false;    // a junction or a symbolic link; false for any other tag
  bool relative = false;  // a symbolic link with a target relative to its folder
  std::wstring target;    // the target as a Windows path (junctions and absolute links)
};

// Reads `data` (as FSCTL_GET_REPARSE_POINT gives it): the target of a
// junction or symbolic link from its substitute name ("\??\C:\x" is "C:\x",
// "\??\UNC\server\share" is "\\server\share", any other "\??\" name is given
// the "\\?\" prefix); another tag is no link. Every length and offset is
// checked against the bytes; data that does not hold together is an error.
core::Result<ReparseTarget> parseReparseData(const uint8_t* data, size_t size);

}  // namespace vr::platform::win

// platform/exe.hpp on Windows; buildArch is platform/exe_shared.cpp.
#include "platform/exe.hpp"

#include <windows.h>

#include "platform/win/text.hpp"

namespace vr::platform {

std::string_view buildOs() { return "windows"; }

// The hidden attribute added to what the file has (FILE_ATTRIBUTE_NORMAL
// must stand alone, so it is dropped).
core::Status hideFile(const std::string& path) {
  const std::wstring wide = win::toUtf16(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return core::fail(win::lastError("hide " + path));
  if (attributes & FILE_ATTRIBUTE_HIDDEN) return {};
  if (!SetFileAttributesW(wide.c_str(), (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_HIDDEN))
    return core::fail(win::lastError("hide " + path));
  return {};
}

}  // namespace vr::platform

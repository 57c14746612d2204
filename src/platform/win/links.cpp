// platform/links.hpp on Windows: a link between folders is a directory
// junction (an NTFS mount-point reparse point), which any user may make
// (a symbolic link needs a privilege or developer mode).
#include "platform/links.hpp"

// clang-format off
#include <windows.h>
#include <winioctl.h>
// clang-format on

#include <vector>

#include <fmt/format.h>

#include "platform/file.hpp"
#include "platform/path.hpp"
#include "platform/win/handle.hpp"
#include "platform/win/reparse.hpp"
#include "platform/win/text.hpp"

namespace vr::platform {

core::Status createLink(const std::string& target, const std::string& link) {
  auto abs = absPath(target);
  if (!abs) return core::fail(abs.error());
  auto data = win::mountPointReparseData(win::toUtf16(*abs));
  if (!data) return core::fail(core::errorf("{}: {}", link, data.error().message()));
  const std::wstring wideLink = win::toUtf16(link);
  if (!CreateDirectoryW(wideLink.c_str(), nullptr)) return core::fail(win::lastError(link));
  // From here on a failure takes the empty folder away again.
  core::Status made = [&]() -> core::Status {
    HANDLE h = CreateFileW(wideLink.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return core::fail(win::lastError(link));
    win::Handle folder(h);
    DWORD returned = 0;
    if (!DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, data->data(), static_cast<DWORD>(data->size()), nullptr,
                         0, &returned, nullptr))
      return core::fail(win::lastError("DeviceIoControl"));
    return {};
  }();
  if (!made) RemoveDirectoryW(wideLink.c_str());
  return made;
}

core::Result<std::string> readLinkTarget(const std::string& path) {
  auto h = win::openPath(path, FILE_READ_ATTRIBUTES, false, "lstat");
  if (!h) return core::fail(h.error());
  auto info = win::handleInfo(h->get(), path);
  if (!info) return core::fail(info.error());
  // The attributes answer for most entries; the system's "not a reparse
  // point" (or an invalid argument) also means an entry that is no link.
  if (!info->isReparsePoint()) return std::string();
  std::vector<uint8_t> buf(win::kMaxReparseData);
  DWORD got = 0;
  if (!DeviceIoControl(h->get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(), static_cast<DWORD>(buf.size()), &got,
                       nullptr)) {
    const DWORD err = GetLastError();
    if (err == ERROR_NOT_A_REPARSE_POINT || err == ERROR_INVALID_PARAMETER) return std::string();
    return core::fail(win::windowsError(fmt::format("readlink {}", path), err));
  }
  auto parsed = win::parseReparseData(buf.data(), got);
  if (!parsed) return core::fail(core::errorf("readlink {}: {}", path, parsed.error().message()));
  // Another kind of reparse point (a placeholder of a cloud folder, a
  // deduplicated file) holds its own data: it is no link.
  if (!parsed->isLink) return std::string();
  std::string target = win::toUtf8(parsed->target);
  if (parsed->relative || !isAbsPath(target)) target = joinPath(dirName(path), target);
  return absPath(target);
}

}  // namespace vr::platform

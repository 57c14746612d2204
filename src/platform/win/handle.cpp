/*
 * Wraps the Win32 and native calls that open, inspect, list, delete, rename and resolve file
 * system entries, turning each failure into an error that names the operation and the path.
 * Entries opened by path go through CreateFileW; entries inside a folder already held go through
 * NtCreateFile relative to that folder's handle, never following a reparse point. The resulting
 * Handle is then passed to handleInfo, forEachEntry, deleteOpened and finalPath, which act on the
 * open handle instead of looking the path up again.
 */
#include "platform/win/handle.hpp"

// clang-format off
#include <windows.h>
#include <winternl.h>
#include <winioctl.h>
// clang-format on

#include <vector>

#include <fmt/format.h>

#include "platform/win/reparse.hpp"
#include "platform/win/text.hpp"

namespace vr::platform::win {

namespace {

// FileDispositionInfoEx (Windows 10 1607 on), which mingw's headers name
// only for a newer _WIN32_WINNT.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Every share mode is granted so that this handle does not block other readers, writers, renames
// or deletes of the same entry.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// FILETIME counts 100 ns ticks since 1601, and 116444736000000000 ticks separate 1601 from 1970,
// so subtracting and multiplying by 100 gives Unix-epoch nanoseconds: ticks 116444736000000001
// become 100.
int64_t fileTimeNs(const FILETIME& t) {
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  return (ticks - 116444736000000000LL) * 100;
}

// The same conversion for the LARGE_INTEGER times of FILE_BASIC_INFO.
int64_t largeTimeNs(LARGE_INTEGER t) { return (t.QuadPart - 116444736000000000LL) * 100; }

core::Error opError(std::string_view op, const std::string& path, DWORD code) {
  return windowsError(fmt::format("{} {}", op, path), code);
}

}  // namespace

// Only the mount point and symlink tags count; a reparse point with any other tag is not a link.
bool HandleInfo::isLink() const {
  return isReparsePoint() && (reparseTag == kReparseTagMountPoint || reparseTag == kReparseTagSymlink);
}

core::Result<Handle> openPath(const std::string& path, DWORD access, bool follow, std::string_view op,
                              DWORD disposition, DWORD flags) {
  const std::wstring wide = toUtf16(path);
  // Without backup semantics CreateFileW cannot open a folder.
  flags |= FILE_FLAG_BACKUP_SEMANTICS;
  // With this flag a link is opened as itself rather than its target.
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return core::fail(opError(op, path, GetLastError()));
  return Handle(h);
}

core::Result<Handle> openAt(HANDLE dir, std::string_view name, ACCESS_MASK access, ULONG options, ULONG disposition,
                            const std::string& pathForMessages, std::string_view op) {
  // One element only: a separator or a dot name would leave the folder.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/") != std::string_view::npos)
    return core::fail(opError(op, pathForMessages, ERROR_INVALID_NAME));
  std::wstring wide = toUtf16(name);
  // UNICODE_STRING holds its length as a USHORT byte count, so a longer name is refused here
  // before the cast below would truncate it.
  if (wide.size() * 2 > 0xFFFE) return core::fail(opError(op, pathForMessages, ERROR_FILENAME_EXCED_RANGE));
  UNICODE_STRING us;
  us.Buffer = wide.data();
  us.Length = static_cast<USHORT>(wide.size() * 2);
  // The counted string needs no terminator, so both lengths are the name's byte size.
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES attributes;
  // With dir as the root directory, the name is resolved inside that folder only; the match is
  // case-insensitive like Win32 lookups.
  InitializeObjectAttributes(&attributes, &us, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  // SYNCHRONIZE is required by FILE_SYNCHRONOUS_IO_NONALERT; the reparse point flag is always set,
  // whatever the caller passes in options.
  const NTSTATUS status = NtCreateFile(
      &h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll, disposition,
      options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
  // A negative NTSTATUS is a failure; it is mapped to a Win32 code for the message.
  if (status < 0) return core::fail(opError(op, pathForMessages, RtlNtStatusToDosError(status)));
  return Handle(h);
}

core::Result<HandleInfo> handleInfo(HANDLE h, const std::string& pathForMessages) {
  BY_HANDLE_FILE_INFORMATION by{};
  if (!GetFileInformationByHandle(h, &by)) return core::fail(opError("stat", pathForMessages, GetLastError()));
  HandleInfo info;
  info.attributes = by.dwFileAttributes;
  info.volume = by.dwVolumeSerialNumber;
  info.index = (static_cast<uint64_t>(by.nFileIndexHigh) << 32) | by.nFileIndexLow;
  info.size = (static_cast<uint64_t>(by.nFileSizeHigh) << 32) | by.nFileSizeLow;
  info.mtimeNs = fileTimeNs(by.ftLastWriteTime);
  // The change time falls back to the last write time when FileBasicInfo cannot be read.
  info.ctimeNs = info.mtimeNs;
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
    info.ctimeNs = largeTimeNs(basic.ChangeTime);
  // The tag is queried only for reparse points, and unlike the change time its failure fails the
  // whole call.
  if (info.isReparsePoint()) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
      return core::fail(opError("stat", pathForMessages, GetLastError()));
    info.reparseTag = tag.ReparseTag;
  }
  return info;
}

core::Status forEachEntry(HANDLE dir, const std::string& pathForMessages,
                          const std::function<core::Status(std::string_view, DWORD, uint32_t)>& fn) {
  std::vector<unsigned char> buf(64 * 1024);
  // The first call uses the restart class so the listing starts from the beginning even on a
  // handle already read; later calls continue from where the last batch ended.
  FILE_INFO_BY_HANDLE_CLASS cls = FileFullDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(dir, cls, buf.data(), static_cast<DWORD>(buf.size()))) {
      const DWORD err = GetLastError();
      if (err == ERROR_NO_MORE_FILES) return {};
      return core::fail(opError("readdir", pathForMessages, err));
    }
    cls = FileFullDirectoryInfo;
    size_t at = 0;
    for (;;) {
      // Both bounds checks stop a malformed entry from being read past the end of the buffer.
      if (at + sizeof(FILE_FULL_DIR_INFO) > buf.size())
        return core::fail(opError("readdir", pathForMessages, ERROR_INVALID_DATA));
      const auto* e = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buf.data() + at);
      const size_t nameOffset = offsetof(FILE_FULL_DIR_INFO, FileName);
      if (at + nameOffset + e->FileNameLength > buf.size())
        return core::fail(opError("readdir", pathForMessages, ERROR_INVALID_DATA));
      // FileNameLength is in bytes and the name has no terminator.
      const std::string name = toUtf8(std::wstring_view(e->FileName, e->FileNameLength / sizeof(wchar_t)));
      if (name != "." && name != "..") {
        // For a reparse point the listing holds its tag where extended
        // attributes' size would be.
        const uint32_t tag = (e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? e->EaSize : 0;
        // A failing status from the callback ends the listing and is returned unchanged.
        if (auto st = fn(name, e->FileAttributes, tag); !st) return st;
      }
      // A zero offset marks the last entry of this batch; the outer loop then asks for more until
      // ERROR_NO_MORE_FILES.
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
}

core::Status deleteOpened(HANDLE h, const std::string& pathForMessages) {
  // POSIX semantics: the name goes at once, so the folder holding it can go
  // next; read-only entries go as on Linux, where a file's own mode does not
  // keep it.
  FILE_DISPOSITION_INFO_EX ex{};
  ex.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
             FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
  if (SetFileInformationByHandle(h, kFileDispositionInfoEx, &ex, sizeof ex)) return {};
  DWORD err = GetLastError();
  // These codes mean the extended class or its flags are not supported; any other error is
  // returned as is.
  if (err == ERROR_INVALID_PARAMETER || err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION) {
    // Older systems and file systems: clear the read-only attribute, then
    // the classic disposition.
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
      // In FILE_BASIC_INFO zero attributes mean leave them unchanged, so FILE_ATTRIBUTE_NORMAL
      // stands for none.
      if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      (void)SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO plain{};
    plain.DeleteFile = TRUE;
    // The classic disposition fails on a read-only entry, hence the attribute was cleared first.
    if (SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain)) return {};
    err = GetLastError();
  }
  return core::fail(opError("remove", pathForMessages, err));
}

core::Status moveReplacing(const std::string& from, const std::string& to, DWORD extraFlags) {
  const std::wstring wideFrom = toUtf16(from);
  const std::wstring wideTo = toUtf16(to);
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | extraFlags;
  if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), flags)) return {};
  DWORD err = GetLastError();
  const DWORD attributes = GetFileAttributesW(wideTo.c_str());
  // The retry happens only for access denied on an existing read-only file, not a folder, and only
  // if clearing the attribute succeeded.
  if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      SetFileAttributesW(wideTo.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), flags)) return {};
    // The error is saved before restoring the attribute, so the reported reason is the move's.
    err = GetLastError();
    (void)SetFileAttributesW(wideTo.c_str(), attributes);
  }
  return core::fail(windowsError(fmt::format("rename {} {}", from, to), err));
}

core::Result<std::string> finalPath(HANDLE h, const std::string& pathForMessages) {
  std::wstring final(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
  // When the buffer is too small the call returns the size needed, terminator included; a second
  // result still that large means the path grew meanwhile and is treated as a failure.
  if (n >= final.size()) {
    final.resize(n);
    n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
  }
  if (n == 0 || n >= final.size()) return core::fail(opError("realpath", pathForMessages, GetLastError()));
  final.resize(n);
  // \\?\C:\x is C:\x; \\?\UNC\server\share\x is \\server\share\x.
  if (final.starts_with(L"\\\\?\\UNC\\")) {
    // The eight characters of the prefix become two: a prefixed UNC path to server, share and x
    // becomes the plain UNC form.
    final.replace(0, 8, L"\\\\");
  } else if (final.starts_with(L"\\\\?\\") && final.size() >= 6 && final[5] == L':') {
    final.erase(0, 4);
  }
  return toUtf8(final);
}

}  // namespace vr::platform::win

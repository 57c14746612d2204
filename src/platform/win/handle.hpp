// Windows only (built by the `windows` preset): file handles for the file
// layer of platform/ on Windows (file.cpp, links.cpp, atomic_file.cpp).
//
// What is opened by path goes through CreateFileW; what is opened inside a
// folder already held goes through NtCreateFile with the folder's handle as
// ObjectAttributes.RootDirectory and one name, so that renaming or replacing
// a folder above it while the program works cannot send it elsewhere. With
// FILE_FLAG_OPEN_REPARSE_POINT (FILE_OPEN_REPARSE_POINT) a link is opened as
// itself, never followed; its attributes then tell it apart.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace vr::platform::win {

// Closes a handle when the scope ends.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.h_, INVALID_HANDLE_VALUE));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// What the system says of an opened entry.
struct HandleInfo {
  DWORD attributes = 0;
  uint32_t reparseTag = 0;  // 0 unless a reparse point
  uint64_t volume = 0;      // the volume serial number
  uint64_t index = 0;       // the 64-bit file index
  uint64_t size = 0;
  int64_t mtimeNs = 0;  // last write, nanoseconds since the epoch
  int64_t ctimeNs = 0;  // last change, nanoseconds since the epoch

  bool isReparsePoint() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
  // A junction or a symbolic link: an entry that names another.
  bool isLink() const;
  bool isDir() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

// Opens `path` (a file or a folder: backup semantics) with `access`; with
// `follow` false a link is opened as itself. Errors "<op> <path>: <reason>".
core::Result<Handle> openPath(const std::string& path, DWORD access, bool follow, std::string_view op = "open",
                              DWORD disposition = OPEN_EXISTING, DWORD flags = 0);

// Opens the entry `name` (one element) of the folder `dir` without following
// a link in its place. `options` are NtCreateFile's create options
// (FILE_DIRECTORY_FILE, ...), `disposition` FILE_OPEN, FILE_CREATE, ...
// `pathForMessages` names the entry in errors ("<op> <path>: <reason>").
core::Result<Handle> openAt(HANDLE dir, std::string_view name, ACCESS_MASK access, ULONG options, ULONG disposition,
                            const std::string& pathForMessages, std::string_view op = "open");

core::Result<HandleInfo> handleInfo(HANDLE h, const std::string& pathForMessages);

// The entries of the folder `dir` (without "." and ".."), in the order the
// file system gives them: name, attributes and, for a reparse point, its tag.
core::Status forEachEntry(HANDLE dir, const std::string& pathForMessages,
                          const std::function<core::Status(std::string_view name, DWORD attributes, uint32_t tag)>& fn);

// Marks the opened entry for deletion (the link itself for a link), also when
// it is read-only; it goes when the last handle to it closes.
core::Status deleteOpened(HANDLE h, const std::string& pathForMessages);

// MoveFileExW(MOVEFILE_REPLACE_EXISTING | extraFlags): `from` replaces an
// existing `to`, a read-only `to` included (Windows refuses one with
// ERROR_ACCESS_DENIED; on Linux the target's own mode does not keep it): its
// read-only attribute is cleared for the second attempt, and put back when
// that fails too. Errors "rename <from> <to>: <reason>".
core::Status moveReplacing(const std::string& from, const std::string& to, DWORD extraFlags = 0);

// The path of the opened entry with every link resolved, as a Windows path
// ("C:\x", "\\server\share\x").
core::Result<std::string> finalPath(HANDLE h, const std::string& pathForMessages);

}  // namespace vr::platform::win

// platform/copy.hpp on Windows: every entry is opened relative to the
// folder holding it, as itself (platform/win/handle.hpp), and looked at
// through the handle it is copied from. A junction or symbolic link is copied
// as a link: its reparse data is read and set, unchanged, on the new entry.
// Sparse files are copied byte for byte.
#include "platform/copy.hpp"

// clang-format off
#include <windows.h>
#include <winternl.h>
#include <winioctl.h>
// clang-format on

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "platform/path.hpp"
#include "platform/win/handle.hpp"
#include "platform/win/reparse.hpp"
#include "platform/win/text.hpp"

namespace vr::platform {

namespace {

using win::Handle;

// Copies a tree one entry at a time, each opened relative to the already open folder holding it.
// copyTree opens the parents of both paths and hands the two names to copyAt, which looks at what
// the entry is and passes it to copyLink, copyDir or copyBytes. copyDir recurses through copyAt
// for each child. One CopyBudget is shared by the whole walk: every entry takes one from its entry
// count, every byte read takes one from its byte count, and running out ends the copy with an
// error. An error stops the walk, and what was already created stays in place.
core::Error overBudget(const std::string& path) { return core::errorf("copy {}: more than the copy may take", path); }

core::Error lastOpError(std::string_view op, const std::string& path) {
  return win::lastError(fmt::format("{} {}", op, path));
}

// The write time and the read-only attribute of `from` onto `to`.
void keepTimesAndAttributes(HANDLE from, HANDLE to) {
  FILE_BASIC_INFO source{};
  FILE_BASIC_INFO target{};
  if (!GetFileInformationByHandleEx(from, FileBasicInfo, &source, sizeof source) ||
      !GetFileInformationByHandleEx(to, FileBasicInfo, &target, sizeof target))
    return;
  target.LastWriteTime = source.LastWriteTime;
  target.LastAccessTime = source.LastAccessTime;
  target.CreationTime.QuadPart = 0;  // unchanged
  target.ChangeTime.QuadPart = 0;
  if ((source.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0 && (source.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    target.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  (void)SetFileInformationByHandle(to, FileBasicInfo, &target, sizeof target);
}

core::Status copyAt(HANDLE srcDir, const std::string& name, HANDLE dstDir, const std::string& dstName,
                    const std::string& srcPath, const std::string& dstPath, CopyBudget& budget);

// Reads in 64 KiB chunks and charges each chunk to the budget before writing any of it. With
// 100000 bytes left and a 150000-byte file, the first chunk leaves 34464, and the second chunk of
// 65536 fails without being written.
core::Status copyBytes(HANDLE in, HANDLE out, const std::string& srcPath, const std::string& dstPath,
                       CopyBudget& budget) {
  std::vector<char> buf(65536);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr))
      return core::fail(lastOpError("read", srcPath));
    if (n == 0) return {};
    if (n > budget.bytes) return core::fail(overBudget(srcPath));
    budget.bytes -= n;
    // WriteFile may write less than asked, so the loop repeats until the whole chunk is out.
    for (DWORD done = 0; done < n;) {
      DWORD wrote = 0;
      if (!WriteFile(out, buf.data() + done, n - done, &wrote, nullptr))
        return core::fail(lastOpError("write", dstPath));
      done += wrote;
    }
  }
}

// The reparse data is moved as raw bytes, so a junction or symbolic link keeps its target
// unresolved. The new entry is made as a folder or a file to match the source, and FILE_CREATE
// refuses a name that already exists.
core::Status copyLink(HANDLE in, const win::HandleInfo& info, HANDLE dstDir, const std::string& dstName,
                      const std::string& srcPath, const std::string& dstPath) {
  std::vector<uint8_t> data(win::kMaxReparseData);
  DWORD got = 0;
  if (!DeviceIoControl(in, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()), &got,
                       nullptr))
    return core::fail(lastOpError("readlink", srcPath));
  auto out = win::openAt(dstDir, dstName, FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES | DELETE,
                         info.isDir() ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE, FILE_CREATE, dstPath);
  if (!out) return core::fail(out.error());
  DWORD returned = 0;
  if (!DeviceIoControl(out->get(), FSCTL_SET_REPARSE_POINT, data.data(), got, nullptr, 0, &returned, nullptr)) {
    // The error is taken before deleteOpened runs, because that call could overwrite the last
    // error. The empty entry is removed so that no placeholder stays where the link should be.
    auto err = lastOpError("symlink", dstPath);
    (void)win::deleteOpened(out->get(), dstPath);
    return core::fail(err);
  }
  return {};
}

core::Status copyDir(HANDLE in, HANDLE dstDir, const std::string& dstName, const std::string& srcPath,
                     const std::string& dstPath, CopyBudget& budget) {
  auto out = win::openAt(dstDir, dstName,
                         FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE |
                             FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         FILE_DIRECTORY_FILE, FILE_CREATE, dstPath, "mkdir");
  if (!out) return core::fail(out.error());
  // All names are collected first and copied afterward, so the listing callback only gathers names
  // and never opens anything itself.
  std::vector<std::string> names;
  auto listed = win::forEachEntry(in, srcPath, [&](std::string_view name, DWORD, uint32_t) {
    names.emplace_back(name);
    return core::Status{};
  });
  if (!listed) return listed;
  for (const std::string& name : names)
    if (auto st = copyAt(in, name, out->get(), name, srcPath + "\\" + name, dstPath + "\\" + name, budget); !st)
      return st;
  // Times are set last, because adding the children would change the new folder's write time.
  keepTimesAndAttributes(in, out->get());
  return {};
}

core::Status copyAt(HANDLE srcDir, const std::string& name, HANDLE dstDir, const std::string& dstName,
                    const std::string& srcPath, const std::string& dstPath, CopyBudget& budget) {
  auto in = win::openAt(srcDir, name, FILE_READ_DATA | FILE_READ_ATTRIBUTES, 0, FILE_OPEN, srcPath);
  if (!in) return core::fail(in.error());
  auto info = win::handleInfo(in->get(), srcPath);
  if (!info) return core::fail(info.error());
  // The budget is charged only after the entry has been opened and examined. With one entry left,
  // a folder takes it, and the first file inside it then fails.
  if (budget.entries == 0) return core::fail(overBudget(srcPath));
  --budget.entries;
  if (info->isLink()) return copyLink(in->get(), *info, dstDir, dstName, srcPath, dstPath);
  if (info->isDir()) return copyDir(in->get(), dstDir, dstName, srcPath, dstPath, budget);
  // A device still uses up an entry from the budget, but nothing is created for it.
  if (GetFileType(in->get()) != FILE_TYPE_DISK) return {};  // a device: nothing to keep
  auto out = win::openAt(dstDir, dstName, FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         FILE_NON_DIRECTORY_FILE, FILE_CREATE, dstPath);
  if (!out) return core::fail(out.error());
  if (auto st = copyBytes(in->get(), out->get(), srcPath, dstPath, budget); !st) return st;
  keepTimesAndAttributes(in->get(), out->get());
  return {};
}

}  // namespace

core::Status copyTree(const std::string& from, const std::string& to, CopyBudget& budget) {
  constexpr ACCESS_MASK kFolder = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  // The source parent is opened with the final link followed, and only the last element is opened
  // as itself. The destination name may differ from the source name.
  auto srcDir = win::openPath(dirName(from), kFolder, true);
  if (!srcDir) return core::fail(srcDir.error());
  auto dstDir = win::openPath(dirName(to), kFolder | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY, true);
  if (!dstDir) return core::fail(dstDir.error());
  return copyAt(srcDir->get(), baseName(from), dstDir->get(), baseName(to), from, to, budget);
}

}  // namespace vr::platform

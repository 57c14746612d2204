// A folder of its own for one test, under the system's temporary folder,
// removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/file.hpp"
#include "platform/path.hpp"
#include "platform/win/text.hpp"

namespace vr::testing {

class ScratchFolder {
 public:
  ScratchFolder() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    auto made = platform::createTempDir(platform::win::toUtf8(std::wstring_view(temp, n)), "vr-test-*");
    if (made) path_ = *made;
    EXPECT_TRUE(made) << made.error().message();
  }
  ~ScratchFolder() {
    if (path_.empty()) return;
    auto removed = platform::removeAll(path_);
    EXPECT_TRUE(removed) << removed.error().message();
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return platform::joinPath(path_, name); }

 private:
  std::string path_;
};

// Whether this runs under Wine: its ntdll exports wine_get_version.
inline bool runningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace vr::testing

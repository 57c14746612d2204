// platform/exe and platform/dynlib on Windows (platform/win/exe.cpp,
// platform/win/dynlib.cpp).
#include "platform/exe.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "platform/dynlib.hpp"
#include "platform/win/text.hpp"
#include "support/win_test.hpp"

namespace vr::platform {
namespace {

TEST(WindowsExe, TheBuildIsWindowsAmd64) {
  EXPECT_EQ(buildOs(), "windows");
  EXPECT_EQ(buildArch(), "amd64");
}

TEST(WindowsExe, HidingAFileAddsTheHiddenAttributeAndKeepsTheOthers) {
  test::win::TempFolder folder;
  const std::wstring path = folder.sub(L"velmor-registry.exe.old");  // Wine shows a dot file as hidden already
  std::ofstream(std::filesystem::path(path)) << "old";
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  const DWORD before = GetFileAttributesW(path.c_str());
  ASSERT_EQ(before & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(hideFile(win::toUtf8(path)));
  EXPECT_EQ(GetFileAttributesW(path.c_str()), before | FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(hideFile(win::toUtf8(path))) << "hiding a hidden file again succeeds";
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);

  auto missing = hideFile(win::toUtf8(folder.sub(L"missing")));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("hide " + win::toUtf8(folder.sub(L"missing")) + ": "))
      << missing.error().message();
  EXPECT_TRUE(core::isNotExist(missing.error())) << missing.error().message();
}

// The libraries that Linux opens on first use are inside the Windows
// program: binding a function by name gives the linked function itself.
TEST(WindowsDynlib, LibcurlAndLibarchiveBindToTheLinkedFunctions) {
  decltype(&curl_easy_strerror) strerror = nullptr;
  decltype(&curl_version_info) versionInfo = nullptr;
  LibraryBinder bind(kLibCurl);
  bind("curl_easy_strerror", strerror)("curl_version_info", versionInfo);
  ASSERT_TRUE(bind.status()) << bind.status().error().message();
  EXPECT_EQ(strerror, &curl_easy_strerror);
  EXPECT_STREQ(strerror(CURLE_OK), "No error");
  const curl_version_info_data* info = versionInfo(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_NE(std::string(info->ssl_version).find("Schannel"), std::string::npos) << info->ssl_version;

  auto archive = openLibrary(kLibArchive.soname);
  ASSERT_TRUE(archive);
  EXPECT_EQ(openLibrary(kLibArchive.soname).value_or(nullptr), *archive) << "one handle per library";
  EXPECT_TRUE(librarySymbol(*archive, "archive_read_new"));

  auto unknown = librarySymbol(*archive, "archive_write_new");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "cannot find archive_write_new: not in the Windows build's libarchive.so.13");
  auto secret = openLibrary(kLibSecret.soname);
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error().message(), "cannot load libsecret-1.so.0: not part of the Windows build");
}

}  // namespace
}  // namespace vr::platform

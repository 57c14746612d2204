// The reparse data of junctions (platform/win/reparse.cpp): the bytes that
// make one and the reading of what the system gives back. Wine cannot make
// junctions, so the bytes are checked here against fixtures of the layout.
#include "platform/win/reparse.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vr::platform::win {
namespace {

using Bytes = std::vector<uint8_t>;

void u16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void u32(Bytes& out, uint32_t v) {
  u16(out, v & 0xFFFF);
  u16(out, v >> 16);
}
void text(Bytes& out, std::wstring_view s, bool zero = true) {
  for (wchar_t c : s) u16(out, static_cast<uint16_t>(c));
  if (zero) u16(out, 0);
}

// Reparse data as the system hands it back: the header, the four offsets and
// lengths (and a symbolic link's flags), then the names as laid out.
Bytes readBack(uint32_t tag, std::wstring_view substitute, std::wstring_view print,
               std::optional<uint32_t> flags = {}) {
  Bytes names;
  // The print name first, as some tools write it: the offsets say where.
  text(names, print);
  const size_t substituteOffset = names.size();
  text(names, substitute);
  Bytes out;
  const size_t fixed = flags ? 12 : 8;
  u32(out, tag);
  u16(out, static_cast<uint32_t>(fixed + names.size()));
  u16(out, 0);
  u16(out, static_cast<uint32_t>(substituteOffset));
  u16(out, static_cast<uint32_t>(substitute.size() * 2));
  u16(out, 0);
  u16(out, static_cast<uint32_t>(print.size() * 2));
  if (flags) u32(out, *flags);
  out.insert(out.end(), names.begin(), names.end());
  return out;
}

TEST(JunctionReparseData, TheBytesOfAJunctionToADrivePath) {
  auto got = mountPointReparseData(L"C:\\a");
  ASSERT_TRUE(got) << got.error().message();
  Bytes want = {0x03, 0x00, 0x00, 0xA0,  // IO_REPARSE_TAG_MOUNT_POINT
                36,   0x00,              // the data after this header: 8 + 18 + 10
                0x00, 0x00,              // reserved
                0,    0x00,              // substitute name offset
                16,   0x00,              // its length in bytes, without the zero
                18,   0x00,              // print name offset: after the substitute name's zero
                8,    0x00};             // print name length
  text(want, L"\\??\\C:\\a");
  text(want, L"C:\\a");
  EXPECT_EQ(*got, want);
}

TEST(JunctionReparseData, SubstituteNamesForDriveShareAndDevicePaths) {
  struct Case {
    std::wstring target;
    std::wstring substitute;
  };
  const std::vector<Case> cases = {
      {L"C:\\Users\\me\\.velmor-registry\\skills\\codex\\x",
       L"\\??\\C:\\Users\\me\\.velmor-registry\\skills\\codex\\x"},
      {L"\\\\server\\share\\skills\\x", L"\\??\\UNC\\server\\share\\skills\\x"},
      {L"\\\\?\\C:\\long\\x", L"\\??\\C:\\long\\x"},
      {L"\\\\?\\UNC\\server\\share\\x", L"\\??\\UNC\\server\\share\\x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(junctionSubstituteName(c.target), c.substitute);
    auto data = mountPointReparseData(c.target);
    ASSERT_TRUE(data);
    // The substitute name, then the print name: the target unchanged.
    Bytes names;
    text(names, c.substitute);
    text(names, c.target);
    ASSERT_EQ(data->size(), 16 + names.size());
    EXPECT_EQ(Bytes(data->begin() + 16, data->end()), names);
    // Read back, the junction names a Windows path.
    auto parsed = parseReparseData(data->data(), data->size());
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_TRUE(parsed->isLink);
    EXPECT_FALSE(parsed->relative);
    const std::wstring plain = c.target.starts_with(L"\\\\?\\UNC\\") ? L"\\\\" + c.target.substr(8)
                               : c.target.starts_with(L"\\\\?\\")    ? c.target.substr(4)
                                                                     : c.target;
    EXPECT_EQ(parsed->target, plain);
  }
}

TEST(JunctionReparseData, ATargetTooLongForReparseDataIsRefused) {
  // Substitute and print name together past 16 KiB.
  const std::wstring target = L"C:\\" + std::wstring(4096, L'x');
  auto got = mountPointReparseData(target);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "a junction target of 4099 characters is too long");
  // Just within the limit: the header, 8 bytes of offsets, both names.
  const size_t fits = (kMaxReparseData - 8 - 8 - 4 - 8) / 4;  // "\??\" adds 4 characters
  EXPECT_TRUE(mountPointReparseData(std::wstring(L"C:\\") + std::wstring(fits - 3, L'y')));
}

TEST(ReparseDataReadBack, TargetsOfJunctionsAndLinks) {
  struct Case {
    const char* what;
    Bytes data;
    bool isLink;
    bool relative;
    std::wstring target;
  };
  const std::vector<Case> cases = {
      {"junction to a drive path", readBack(kReparseTagMountPoint, L"\\??\\C:\\skills\\x", L"C:\\skills\\x"), true,
       false, L"C:\\skills\\x"},
      {"junction to a share", readBack(kReparseTagMountPoint, L"\\??\\UNC\\srv\\share\\x", L"\\\\srv\\share\\x"), true,
       false, L"\\\\srv\\share\\x"},
      {"junction with a lower-case unc", readBack(kReparseTagMountPoint, L"\\??\\unc\\srv\\s", L""), true, false,
       L"\\\\srv\\s"},
      {"junction to a volume without print name", readBack(kReparseTagMountPoint, L"\\??\\Volume{0b1c}\\x", L""), true,
       false, L"\\\\?\\Volume{0b1c}\\x"},
      {"absolute symbolic link", readBack(kReparseTagSymlink, L"\\??\\D:\\y", L"D:\\y", 0), true, false, L"D:\\y"},
      {"relative symbolic link", readBack(kReparseTagSymlink, L"..\\other\\y", L"..\\other\\y", 1), true, true,
       L"..\\other\\y"},
      {"another kind of reparse point", readBack(0x9000001A, L"\\??\\C:\\cloud", L""), false, false, L""},
  };
  for (const Case& c : cases) {
    auto got = parseReparseData(c.data.data(), c.data.size());
    ASSERT_TRUE(got) << c.what << ": " << got.error().message();
    EXPECT_EQ(got->isLink, c.isLink) << c.what;
    EXPECT_EQ(got->relative, c.relative) << c.what;
    EXPECT_EQ(got->target, c.target) << c.what;
  }
}

TEST(ReparseDataReadBack, DataThatDoesNotHoldTogetherIsAnError) {
  const Bytes good = readBack(kReparseTagMountPoint, L"\\??\\C:\\x", L"C:\\x");
  struct Case {
    const char* what;
    Bytes data;
    std::string message;
  };
  Bytes lengthPastEnd = good;
  lengthPastEnd[4] = static_cast<uint8_t>(lengthPastEnd[4] + 2);
  Bytes nameOutside = good;
  nameOutside[10] = 0xF0;  // the substitute name's length
  Bytes oddOffset = good;
  oddOffset[8] = 1;
  Bytes emptyName = good;
  emptyName[10] = 0;
  Bytes shortSymlink;
  u32(shortSymlink, kReparseTagSymlink);
  u16(shortSymlink, 8);
  u16(shortSymlink, 0);
  shortSymlink.resize(16, 0);
  const std::vector<Case> cases = {
      {"shorter than the header", Bytes(good.begin(), good.begin() + 6),
       "malformed reparse data: shorter than its header"},
      {"data length past the end", lengthPastEnd, "malformed reparse data: its length passes the end"},
      {"substitute name past the data", nameOutside,
       "malformed reparse data: the substitute name lies outside the data"},
      {"odd offset", oddOffset, "malformed reparse data: the substitute name lies outside the data"},
      {"empty substitute name", emptyName, "malformed reparse data: the substitute name is empty"},
      {"symbolic link without its flags", shortSymlink, "malformed reparse data: too short for its kind"},
  };
  for (const Case& c : cases) {
    auto got = parseReparseData(c.data.data(), c.data.size());
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().message(), c.message) << c.what;
  }
}

}  // namespace
}  // namespace vr::platform::win

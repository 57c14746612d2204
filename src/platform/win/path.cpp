// platform/path.hpp on Windows: the lexical rules of Windows paths, as Go's
// path/filepath has them there. Both "\" and "/" separate; results use "\".
// A path may start with a volume: a drive ("C:"), a UNC share
// ("\\server\share") or a device path ("\\?\C:", "\\.\pipe",
// "\\?\UNC\server\share"), which cleaning keeps as it is.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/path.hpp"
#include "platform/path_segments.hpp"
#include "platform/win/text.hpp"

namespace vr::platform {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The end of the next element of `p` from `from` on (at a separator or the end).
size_t elementEnd(std::string_view p, size_t from) {
  while (from < p.size() && !isSeparator(p[from])) ++from;
  return from;
}

bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The length of the volume at the start of `p`; 0 when there is none.
size_t volumeLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
  if (p.size() < 2 || !isSeparator(p[0]) || !isSeparator(p[1])) return 0;
  // \\.\ and \\?\ device paths: the prefix and the next element, or for
  // \\?\UNC\ the server and share after it.
  if (p.size() >= 4 && (p[2] == '.' || p[2] == '?') && isSeparator(p[3])) {
    size_t end = elementEnd(p, 4);
    if (equalsFold(p.substr(4, end - 4), "UNC") && end < p.size()) {
      end = elementEnd(p, end + 1);                      // the server
      if (end < p.size()) end = elementEnd(p, end + 1);  // the share
    }
    return end;
  }
  // \\server\share: both non-empty.
  const size_t serverEnd = elementEnd(p, 2);
  if (serverEnd == 2 || serverEnd >= p.size()) return 0;
  const size_t shareEnd = elementEnd(p, serverEnd + 1);
  if (shareEnd == serverEnd + 1) return 0;
  return shareEnd;
}

std::string withBackslashes(std::string_view p) {
  std::string out(p);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace

std::string cleanPath(std::string_view original) {
  if (original.empty()) return ".";
  const size_t volLength = volumeLength(original);
  const std::string_view volume = original.substr(0, volLength);
  const std::string_view p = original.substr(volLength);
  if (p.empty()) {
    // A share alone is whole; a drive alone means its current folder.
    if (volLength > 2) return withBackslashes(original);
    return std::string(original) + ".";
  }
  const bool rooted = isSeparator(p.front());
  const std::vector<std::string_view> parts = resolveDotSegments(p, rooted, isSeparator);
  std::string rest = rooted ? "\\" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) rest += '\\';
    rest += parts[k];
  }
  // A relative path whose first element holds a colon ("a/../c:x") would
  // read as a drive: ".\" keeps it relative.
  if (volLength == 0 && !rooted && !parts.empty() && parts.front().find(':') != std::string_view::npos) {
    rest = ".\\" + rest;
  }
  if (rest.empty()) rest = ".";
  return withBackslashes(volume) + rest;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string joined(a);
  if (isSeparator(joined.back())) {
    // Never "\\" made of two elements: that would read as a share.
    while (!b.empty() && isSeparator(b.front())) b.remove_prefix(1);
  } else if (joined.back() != ':') {
    // "C:" + "x" is "C:x", relative to the drive's current folder.
    joined += '\\';
  }
  joined += b;
  return cleanPath(joined);
}

bool isAbsPath(std::string_view p) {
  const size_t volLength = volumeLength(p);
  if (volLength == 0) return false;
  // A share or device path is absolute by itself.
  if (isSeparator(p[0]) && isSeparator(p[1])) return true;
  // A drive with a separator after it; "C:x" is relative to the drive's
  // current folder.
  return p.size() > volLength && isSeparator(p[volLength]);
}

core::Result<std::string> absPath(std::string_view p) {
  if (isAbsPath(p)) return cleanPath(p);
  // "\x" (the current drive's root), "C:x" (the drive's current folder) and
  // plain relative paths: the system knows the current folders.
  const std::wstring wide = win::toUtf16(p.empty() ? std::string_view(".") : p);
  const DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return core::fail(win::lastError("abs " + std::string(p)));
  std::wstring full(need, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
  if (n == 0 || n >= need) return core::fail(win::lastError("abs " + std::string(p)));
  full.resize(n);
  return cleanPath(win::toUtf8(full));
}

std::string dirName(std::string_view p) {
  const size_t volLength = volumeLength(p);
  size_t i = p.size();
  while (i > volLength && !isSeparator(p[i - 1])) --i;
  std::string dir = cleanPath(p.substr(volLength, i - volLength));
  if (dir == "." && volLength > 2) return withBackslashes(p.substr(0, volLength));  // a share's own folder
  return withBackslashes(p.substr(0, volLength)) + dir;
}

std::string baseName(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && isSeparator(p.back())) p.remove_suffix(1);
  p.remove_prefix(volumeLength(p));
  size_t i = p.size();
  while (i > 0 && !isSeparator(p[i - 1])) --i;
  p.remove_prefix(i);
  if (p.empty()) return "\\";
  return std::string(p);
}

}  // namespace vr::platform

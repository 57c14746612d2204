/*
 * Builds and reads the byte form of reparse data for junctions and symbolic links, always
 * little-endian through the put and get helpers. mountPointReparseData turns an absolute target
 * into its substitute name with junctionSubstituteName, then writes the header, the four offsets
 * and lengths and both zero-terminated names. parseReparseData checks the header length and every
 * name offset against the bytes before it reads, then turns the substitute name back into a
 * Windows path. No state is kept between calls.
 */
#include "platform/win/reparse.hpp"

#include <cstring>

namespace vr::platform::win {

namespace {

// The prefix that junctionSubstituteName puts on substitute names and parseReparseData takes off.
constexpr std::wstring_view kNtPrefix = L"\\??\\";
constexpr size_t kHeaderSize = 8;  // tag, data length, reserved

// Low byte first; only the low 16 bits of `v` are kept, which the size check in
// mountPointReparseData keeps within range.
void putU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  putU16(out, v & 0xFFFF);
  putU16(out, v >> 16);
}

// Each wchar_t is written as one 16-bit unit, then a zero unit as the terminator.
void putText(std::vector<uint8_t>& out, std::wstring_view text) {
  for (wchar_t c : text) putU16(out, static_cast<uint16_t>(c));
  putU16(out, 0);
}

uint32_t getU16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t getU32(const uint8_t* p) { return getU16(p) | getU16(p + 2) << 16; }

bool startsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool startsWithFold(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    wchar_t c = text[i];
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

core::Error malformed(std::string_view why) { return core::errorf("malformed reparse data: {}", why); }

}  // namespace

std::wstring junctionSubstituteName(std::wstring_view target) {
  if (startsWith(target, L"\\\\?\\")) return std::wstring(kNtPrefix) + std::wstring(target.substr(4));
  if (startsWith(target, L"\\\\")) return std::wstring(kNtPrefix) + L"UNC\\" + std::wstring(target.substr(2));
  return std::wstring(kNtPrefix) + std::wstring(target);
}

core::Result<std::vector<uint8_t>> mountPointReparseData(std::wstring_view target) {
  const std::wstring substitute = junctionSubstituteName(target);
  const size_t substituteBytes = substitute.size() * 2;
  const size_t printBytes = target.size() * 2;
  // The four offsets and lengths, then both names with their zeros.
  const size_t dataLength = 8 + substituteBytes + 2 + printBytes + 2;
  if (kHeaderSize + dataLength > kMaxReparseData)
    return core::fail(core::errorf("a junction target of {} characters is too long", target.size()));
  std::vector<uint8_t> out;
  out.reserve(kHeaderSize + dataLength);
  putU32(out, kReparseTagMountPoint);
  putU16(out, static_cast<uint32_t>(dataLength));
  putU16(out, 0);                                           // reserved
  putU16(out, 0);                                           // substitute name offset
  putU16(out, static_cast<uint32_t>(substituteBytes));      // its length, without the zero
  // Offsets count from the start of the names; the print name begins after the substitute name and
  // its zero.
  putU16(out, static_cast<uint32_t>(substituteBytes + 2));  // print name offset
  putU16(out, static_cast<uint32_t>(printBytes));
  putText(out, substitute);
  putText(out, target);
  return out;
}

core::Result<ReparseTarget> parseReparseData(const uint8_t* data, size_t size) {
  if (size < kHeaderSize) return core::fail(malformed("shorter than its header"));
  const uint32_t tag = getU32(data);
  const size_t dataLength = getU16(data + 4);
  if (kHeaderSize + dataLength > size) return core::fail(malformed("its length passes the end"));
  ReparseTarget out;
  // Any other tag is no link and no error: isLink stays false.
  if (tag != kReparseTagMountPoint && tag != kReparseTagSymlink) return out;
  // The four offsets and lengths; a symbolic link has its flags after them.
  const size_t fixed = tag == kReparseTagSymlink ? 12 : 8;
  if (dataLength < fixed) return core::fail(malformed("too short for its kind"));
  const uint8_t* body = data + kHeaderSize;
  const size_t substituteOffset = getU16(body);
  const size_t substituteLength = getU16(body + 2);
  const uint8_t* names = body + fixed;
  const size_t namesSize = dataLength - fixed;
  // Names are UTF-16, so an odd offset or length cannot be right; both fit in 16 bits, so their
  // sum cannot overflow.
  if (substituteOffset % 2 != 0 || substituteLength % 2 != 0 || substituteOffset + substituteLength > namesSize)
    return core::fail(malformed("the substitute name lies outside the data"));
  std::wstring name(substituteLength / 2, L'\0');
  for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<wchar_t>(getU16(names + substituteOffset + 2 * i));
  if (name.empty()) return core::fail(malformed("the substitute name is empty"));
  out.isLink = true;
  // Flag bit 1 marks a link relative to its folder; such a name is returned as stored.
  if (tag == kReparseTagSymlink && (getU32(body + 8) & 1) != 0) {
    out.relative = true;
    out.target = std::move(name);
    return out;
  }
  if (startsWithFold(name, L"\\??\\UNC\\")) {
    out.target = L"\\\\" + name.substr(8);
  } else if (startsWith(name, kNtPrefix)) {
    const std::wstring rest = name.substr(4);
    const bool drive = rest.size() >= 2 && rest[1] == L':' &&
                       ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z'));
    out.target = drive ? rest : L"\\\\?\\" + rest;
  } else {
    out.target = std::move(name);
  }
  return out;
}

}  // namespace vr::platform::win

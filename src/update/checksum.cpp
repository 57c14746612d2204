/*
 * Parses a sha256sum-style checksums text and takes the digest listed for one asset. It then
 * compares that digest with the SHA-256 of the downloaded bytes.
 */
#include "update/checksum.hpp"

#include <vector>

#include "core/sha256.hpp"
#include "core/strings.hpp"

namespace vr::update {

std::string sha256Hex(std::string_view data) { return core::sha256Hex(data); }

namespace {
bool isSha256Hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}
}  // namespace

core::Status verifyChecksum(std::string_view checksums, std::string_view assetName, std::string_view data) {
  std::string_view sep = checksums.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string expected;
  bool found = false;
  for (const std::string& line : core::split(checksums, sep)) {
    if (line.empty()) continue;
    std::vector<std::string> fields = core::split(line, "  ");
    // Every non-empty line is validated, even after a match, so one malformed line anywhere fails
    // the whole check.
    if (fields.size() != 2 || !isSha256Hex(fields[0]))
      return core::fail(core::errorf("incorrect checksum file format"));
    // The first line naming the asset wins, and later duplicates are ignored.
    if (!found && fields[1] == assetName) {
      expected = fields[0];
      found = true;
    }
  }
  if (!found) return core::fail(core::errorf("hash not found in checksum file"));
  std::string actual = sha256Hex(data);
  // The listed digest may be upper case while sha256Hex yields lower case, so only the expected
  // side is folded.
  if (core::toLowerAscii(expected) != actual) {
    core::Error e(fmt::format("expected {}, found {}: {}", core::quote(expected), core::quote(actual),
                              kErrChecksumMismatch.text));
    e.addId(kErrChecksumMismatch);
    return core::fail(std::move(e));
  }
  return {};
}

}  // namespace vr::update

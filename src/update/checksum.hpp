// Checking a downloaded asset against the release's checksums.txt.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vr::update {

// The identity of a digest mismatch ("sha256 validation failed").
inline const core::ErrorId kErrChecksumMismatch{"sha256 validation failed"};

// Lower-case hexadecimal SHA-256 of `data`.
std::string sha256Hex(std::string_view data);

// Verifies `data`, downloaded as `assetName`, against `checksums`, a file in
// the format of sha256sum: lines split at CR LF when the file holds any, else
// at LF; empty lines skipped; every other line exactly two fields separated by
// two spaces, 64 hexadecimal digits (either case) and a file name. The line
// whose name equals `assetName` exactly gives the expected digest.
// Errors: "incorrect checksum file format", "hash not found in checksum file",
// and `expected "<digest>", found "<digest>": sha256 validation failed`
// (carrying kErrChecksumMismatch).
core::Status verifyChecksum(std::string_view checksums, std::string_view assetName, std::string_view data);

}  // namespace vr::update

// Taking the executable out of a downloaded release asset, in memory.
//
// The asset's name decides how it is read; an archive entry's name is only
// ever compared, never used as a path, and only the chosen entry's bytes are
// read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vr::update {

// The identity of "executable not found" (no archive entry matched).
inline const core::ErrorId kErrExecutableNotFound{"executable not found"};

// The largest executable taken out of an asset (a guard against archives that
// expand without end).
inline constexpr size_t kMaxExecutableSize = size_t{512} << 20;

// What the entry names inside an asset must look like: `command` is the
// running executable's file name without a final ".exe"; `os` and `arch`
// those of the chosen asset ("linux", "amd64").
struct ExecutableName {
  std::string command;
  std::string os;
  std::string arch;
};

// True when `name` (a base name) is `command`, then optionally "_" or "-", an
// optional "v" and a semantic version, then optionally "_" or "-", OS, "_" or
// "-" and architecture, then optionally ".exe", and nothing else. Letter case
// counts.
bool matchesExecutableName(std::string_view name, const ExecutableName& want);

// The executable inside `asset`, chosen by the ending of `assetName` (exact
// case), in this order: ".zip" zip archive; ".tar.gz", ".tgz" gzip-compressed
// tar; ".gzip", ".gz" gzip-compressed executable whose gzip header must carry
// a matching file name; ".tar.xz" xz-compressed tar; ".xz" xz-compressed
// executable; ".bz2" bzip2-compressed executable; anything else is the
// executable itself. In archives the first regular-file entry, in archive
// order, whose base name matches wins; none is an error carrying
// kErrExecutableNotFound. A damaged or wrongly compressed asset is an error
// naming the asset.
core::Result<std::string> extractExecutable(std::string_view asset, std::string_view assetName,
                                            const ExecutableName& want);

}  // namespace vr::update

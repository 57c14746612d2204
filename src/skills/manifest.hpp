// The sync manifest `skill-lock.json`: which Registry skills the last sync
// left in the skills folder, which tool manages the folder, and which version
// of the wrapper skill was written there. Written atomically and left
// read-only; read leniently (a damaged file counts as no file).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "skills/types.hpp"

namespace vr::skills {

inline constexpr std::string_view kManifestFileName = "skill-lock.json";
inline constexpr std::string_view kManifestManagedBy = "velmor-registry-cli";
inline constexpr std::string_view kManifestDescription = "Manifest file for Velmor Registry skill sync-down.";
inline constexpr int64_t kManifestSchemaVersion = 1;
// The most a manifest may hold, read or written. One skill takes about 50
// bytes besides its id and name: 100,000 skills with ids and names of 255
// bytes each take 56 MB.
inline constexpr size_t kMaxManifestBytes = size_t{64} << 20;

// A point in time, UTC. `present` false is the zero time (never written).
struct Timestamp {
  int64_t unixSeconds = 0;
  int32_t nanos = 0;  // 0..999999999
  bool present = false;
  bool operator==(const Timestamp&) const = default;
};

struct ManifestSkill {
  std::string id;
  std::string name;
  int64_t version = 0;
  bool operator==(const ManifestSkill&) const = default;
};

struct ManifestV1 {
  Timestamp lastSyncedAt;
  std::string description;
  std::string managedBy;
  std::vector<ManifestSkill> skills;
  int64_t schemaVersion = 0;
  int64_t syncSkillsVersion = 0;

  // True when this manifest marks its sync root as managed by this program:
  // `managedBy` is exactly "velmor-registry-cli" (letter case included).
  bool isManagedMarker() const { return managedBy == kManifestManagedBy; }
};

struct ManifestReadWriter {
  std::string path;  // full path of skill-lock.json
  // The most the manifest may hold, read or written (tests set a small one).
  size_t maxBytes = kMaxManifestBytes;

  // True when a status query of `path` (following links) succeeds.
  bool exists() const;

  // The manifest on disk. A missing file, and a file that is not a valid
  // manifest (not JSON, wrong member types, a malformed time), give an empty
  // manifest and no error. A file that exists but cannot be read (a folder
  // at the path, a FIFO, a file larger than `maxBytes`) gives an empty
  // manifest and "manifest file exists at <path> but cannot be read: <cause>".
  core::Result<ManifestV1> readManifest() const;

  // Records `skills` (id, name, version, in the order given) and the wrapper
  // version with the current time: a temporary ".skill-lock-*.json.tmp" beside
  // the target, 0600 while written, 0444 before it replaces the target by
  // rename (and flushed, see platform::AtomicFile). On any failure the
  // temporary file is deleted and the previous manifest stays. A manifest
  // larger than `maxBytes`, which could not be read back, is not written:
  // "failed to write manifest at <path>: <size> bytes, more than <maxBytes>".
  core::Status writeManifest(const std::vector<Metadata>& skills, int64_t syncSkillsVersion) const;
};

// Compact JSON of the manifest, members in the fixed order, `<` `>` `&`
// U+2028 U+2029 escaped, invalid UTF-8 as U+FFFD, no final line feed.
// `lastSyncedAt` is left out when the time is zero.
std::string encodeManifest(const ManifestV1& m);

// Decodes a manifest by the reading rules (members matched without regard to
// letter case, unknown members ignored, null leaves a field empty). Any
// mismatch is an error; readManifest turns it into an empty manifest.
core::Result<ManifestV1> decodeManifest(std::string_view json);
// decodeManifest through the general JSON reader alone, without the quick
// reader of skills/json_scan in front (what the quick reader gives must be
// what this gives; the tests and a fuzz target compare the two).
core::Result<ManifestV1> decodeManifestByTree(std::string_view json);

// RFC 3339 in UTC with a "Z", up to nine fraction digits with trailing zeros
// dropped and no fraction when it is zero ("2026-01-02T03:04:05.5Z"); see
// core/rfc3339.hpp.
std::string formatTimestamp(const Timestamp& t);
// Parses an RFC 3339 time ("T" and "Z" upper case, optional fraction of up to
// nine digits, or a numeric offset), normalised to UTC: core/rfc3339.hpp with
// the fraction read as Rfc3339Fraction::DotOrCommaUpToNine ("." or ",").
core::Result<Timestamp> parseTimestamp(std::string_view s);
// The current time.
Timestamp nowTimestamp();

using RenameFn = std::function<core::Status(const std::string& from, const std::string& to)>;

// Moves the finished temporary file `tmp` over `target`. When the rename is
// refused for permission and `target` is a read-only regular file (how every
// write leaves it; some platforms refuse to rename over such a file), the
// target is made writable (0600), the rename is tried once more, and on a
// second failure the target's permissions are restored. Errors are joined in
// the order rename, permission change or restore. `rename` is the operation
// used to move (tests pass a refusing one).
core::Status replaceManifest(const std::string& tmp, const std::string& target, const RenameFn& rename);
core::Status replaceManifest(const std::string& tmp, const std::string& target);

}  // namespace vr::skills

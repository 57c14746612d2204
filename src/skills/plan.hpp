// Sync planning: which listed skills are set aside, and which skills to
// delete, keep (and maybe rewrite) and create, compared with what the last
// sync recorded. Also the two name-safety rules that keep remote names and
// supporting-file paths inside the skills folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "skills/types.hpp"

namespace vr::skills {

inline constexpr std::string_view kReasonCreatedInChat =
    "not synced: supporting files were created in Velmor Chat and are not readable from Velmor Registry";
inline constexpr std::string_view kReasonSkipListed = "skipped: configured in local.skills.skip_ids";

struct Partition {
  std::vector<Metadata> kept;          // in listing order
  std::vector<SkippedSkill> skipped;   // in listing order
  std::vector<std::string> unmatched;  // skip ids no listed skill matched, in skip-list order
};

// Splits the listed skills. A skill with supporting files that the Registry
// did not create is set aside for the Velmor Chat reason even when its id is
// also on the skip list (that id still counts as matched); a skill whose id is
// on `skipIds` is set aside as skip-listed; every other skill is kept.
Partition partitionSkippableSkills(std::vector<Metadata> listed, const std::vector<std::string>& skipIds);

struct SyncPlan {
  std::vector<SyncSpec> deletes;   // recorded, no longer kept
  std::vector<SyncSpec> existing;  // recorded and kept (maybe renamed or newer)
  std::vector<SyncSpec> creates;   // kept, not recorded
};

// Compares recorded skills with kept skills by id only; names and versions are
// copied into the entries for staging to decide on. When an id occurs twice in
// one input the later entry wins. Entries come in the order of the first
// occurrence of their id (recorded order for deletes and existing, listing
// order for creates); callers must not rely on any order.
SyncPlan getSyncSpecs(const std::vector<Metadata>& recorded, const std::vector<Metadata>& kept);

// What the sync takes from the Registry is bounded, so that everything it
// wrote once it can also remove again: a skill name, and each element of a
// supporting file's path, holds at most kMaxNameBytes bytes (the file
// systems' limit of one name); a supporting file's path holds at most
// kMaxRelativePathBytes bytes and kMaxRelativePathDepth elements once cleaned
// (the file name included: 31 folders inside the skill's folder at most).
inline constexpr size_t kMaxNameBytes = 255;
inline constexpr size_t kMaxRelativePathBytes = 1024;
inline constexpr size_t kMaxRelativePathDepth = 32;

// False for the empty name, "." and "..", a name longer than kMaxNameBytes
// bytes, any name holding '/', '\' or '|'
// (the first two would leave the skills folder, the bar breaks the summary
// table), any name holding a control character (C0 with NUL, DEL, C1: a NUL
// cuts the path short, the others drive the terminal) and any name that is not
// valid UTF-8. Everything else, spaces and leading dots included, is safe.
bool isSafeSkillName(std::string_view name);

// False for the empty path, an absolute path, any path holding '\', a path
// with a ".." element, a path that cleans to "." (or escapes upwards), and a
// path past the bounds above (more than kMaxRelativePathBytes bytes, more
// than kMaxRelativePathDepth elements once cleaned, an element longer than
// kMaxNameBytes bytes).
// "./a" and "a/./b" are safe; they stay inside the skill folder.
bool isSafeRelativeFilePath(std::string_view path);

// A path as the Registry writes it ("/" between elements, on every system)
// cleaned the way cleanPath cleans on Linux: repeated "/" and "." dropped,
// ".." resolved against the element before it, "" becomes ".". The result
// keeps "/", where platform::cleanPath on Windows gives "\".
std::string cleanRegistryPath(std::string_view path);

}  // namespace vr::skills

// Sync planning: which listed skills are set aside, and which skills to
// delete, keep (and maybe rewrite) and create, compared with what the last
// sync recorded. The name rules it relies on are in skills/names.hpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "skills/names.hpp"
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

}  // namespace vr::skills

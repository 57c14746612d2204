/*
 * Splits listed skills into kept and set-aside ones, and plans deletes, existing entries and
 * creates by comparing the last sync's recorded skills with the kept ones. Planning builds one
 * IdIndex per input, keeping each id's first position and its last entry. It then walks the
 * recorded order and the kept order, each against the other index.
 */
#include "skills/plan.hpp"

#include <algorithm>
#include <memory_resource>
#include <unordered_map>
#include <unordered_set>

#include "core/strings.hpp"
#include "platform/path.hpp"

namespace vr::skills {

Partition partitionSkippableSkills(std::vector<Metadata> listed, const std::vector<std::string>& skipIds) {
  std::unordered_set<std::string> skip(skipIds.begin(), skipIds.end());
  std::unordered_set<std::string> matched;
  Partition out;
  out.kept.reserve(listed.size());
  for (Metadata& m : listed) {
    // Every listed id on the skip list counts as matched, even one set aside below for the other
    // reason.
    bool onSkipList = !skip.empty() && skip.contains(m.id);
    if (onSkipList) matched.insert(m.id);
    if (m.fileCount > 0 && !m.createdByRegistry) {
      out.skipped.push_back({std::string(kReasonCreatedInChat), std::move(m)});
    } else if (onSkipList) {
      out.skipped.push_back({std::string(kReasonSkipListed), std::move(m)});
    } else {
      out.kept.push_back(std::move(m));
    }
  }
  for (const std::string& id : skipIds)
    if (!matched.contains(id)) out.unmatched.push_back(id);
  return out;
}

namespace {

// Ids in order of first occurrence, each with its last entry (views into
// the list, which outlives the index). The map's nodes come from one pool
// that goes all at once, not one allocation each.
struct IdIndex {
  // Declared before byId, so the pool is built first and destroyed last.
  std::pmr::monotonic_buffer_resource pool;
  std::vector<std::string_view> order;
  std::pmr::unordered_map<std::string_view, const Metadata*> byId{&pool};

  explicit IdIndex(const std::vector<Metadata>& list) {
    order.reserve(list.size());
    byId.reserve(list.size());
    for (const Metadata& m : list) {
      // insert_or_assign lets a later entry replace the pointer while order keeps the id's first
      // position.
      auto [it, inserted] = byId.insert_or_assign(m.id, &m);
      if (inserted) order.push_back(m.id);
    }
  }
};

}  // namespace

// safe_ reads name_ after the move, so it relies on name_ being declared before safe_ in the
// class.
LocalName::LocalName(std::string name) : name_(std::move(name)), safe_(isSafeSkillName(name_)) {}

SyncPlan getSyncSpecs(const std::vector<Metadata>& recorded, const std::vector<Metadata>& kept) {
  IdIndex rec(recorded);
  IdIndex want(kept);
  SyncPlan plan;
  plan.existing.reserve(rec.order.size());
  for (std::string_view id : rec.order) {
    // at cannot throw here: every id in order is a key of byId.
    const Metadata& r = *rec.byId.at(id);
    auto k = want.byId.find(id);
    if (k == want.byId.end()) {
      plan.deletes.push_back(SyncSpec{
          .id = std::string(id), .localName = r.name, .remoteName = "", .localVersion = r.version, .remoteVersion = 0});
    } else {
      plan.existing.push_back(SyncSpec{.id = std::string(id),
                                       .localName = r.name,
                                       .remoteName = k->second->name,
                                       .localVersion = r.version,
                                       .remoteVersion = k->second->version});
    }
  }
  for (std::string_view id : want.order) {
    if (rec.byId.contains(id)) continue;
    const Metadata& k = *want.byId.at(id);
    plan.creates.push_back(SyncSpec{
        .id = std::string(id), .localName = "", .remoteName = k.name, .localVersion = 0, .remoteVersion = k.version});
  }
  return plan;
}

}  // namespace vr::skills

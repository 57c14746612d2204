// Records that travel between the parts of a sync: the Registry's wire
// records, the plan entries, the per-job and per-link results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace vr::skills {

// One listed skill.
struct Metadata {
  std::string Id;
  std::string Name;
  int64_t Version = 0;
  int64_t FileCount = 0;
  bool CreatedByRegistry = false;
  bool operator==(const Metadata&) const = default;
};

// One supporting file of a skill.
struct ContentFile {
  std::string RelativePath;
  std::string Content;  // text, used when Body is empty
  std::string Body;     // Base64 bytes; preferred when not empty
  std::string UnavailableReason;
  bool IsBinary = false;
  bool IsExecutable = false;
  bool Available = false;
};

// A skill's full content.
struct Content {
  std::string Id;
  std::string Name;
  std::string Description;
  std::string Body;
  nlohmann::ordered_json Frontmatter = nlohmann::ordered_json::object();
  bool DisableModelInvocation = false;
  bool UserInvocable = false;
  // Absent (nullopt) and an empty list mean different things.
  std::optional<std::vector<std::string>> AllowedTools;
  std::vector<ContentFile> Files;
};

// One planned action.
struct SyncSpec {
  std::string Id;
  std::string LocalName;
  std::string RemoteName;
  int64_t LocalVersion = 0;
  int64_t RemoteVersion = 0;
  bool operator==(const SyncSpec&) const = default;
};

// A listed skill set aside by the partition, with the reason shown.
struct skippedSkill {
  std::string Reason;
  Metadata Meta;
};

// The result of one job.
struct SyncOutcome {
  std::optional<core::Error> Err;
  Metadata Meta;
  bool Changed = false;
};

// The result of one personal-scope link.
struct linkOutcome {
  std::optional<core::Error> Err;
  std::string Name;
  std::string Status;
};

}  // namespace vr::skills

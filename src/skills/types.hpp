// Records that travel between the parts of a sync: the Registry's wire
// records, the plan entries, the per-job and per-link results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace vr::skills {

// One listed skill.
struct Metadata {
  std::string id;
  std::string name;
  int64_t version = 0;
  int64_t fileCount = 0;
  bool createdByRegistry = false;
  bool operator==(const Metadata&) const = default;
};

// One supporting file of a skill.
struct ContentFile {
  std::string relativePath;
  std::string content;  // text, used when Body is empty
  std::string body;     // Base64 bytes; preferred when not empty
  std::string unavailableReason;
  bool isBinary = false;
  bool isExecutable = false;
  bool available = false;
};

// A skill's full content.
struct Content {
  std::string id;
  std::string name;
  std::string description;
  std::string body;
  nlohmann::ordered_json frontmatter = nlohmann::ordered_json::object();
  bool disableModelInvocation = false;
  bool userInvocable = false;
  // Absent (nullopt) and an empty list mean different things.
  std::optional<std::vector<std::string>> allowedTools;
  std::vector<ContentFile> files;
};

// The name of a skill folder as the manifest records it, checked once when
// it is made: whether it can only mean one entry directly inside the skills
// folder (isSafeSkillName). A hand-edited manifest's name that is not one is
// kept for the messages but never steers a look, a removal or a write
// (plan.cpp).
class LocalName {
 public:
  LocalName() = default;
  LocalName(std::string name);  // NOLINT(google-explicit-constructor): a name read is a LocalName
  LocalName(const char* name) : LocalName(std::string(name)) {}  // NOLINT(google-explicit-constructor)
  const std::string& str() const { return name_; }
  operator const std::string&() const { return name_; }  // NOLINT(google-explicit-constructor)
  bool empty() const { return name_.empty(); }
  // One entry directly inside the skills folder (isSafeSkillName).
  bool safe() const { return safe_; }
  // One overload for each kind of text, so that none is made a LocalName
  // (and checked) only to be compared.
  friend bool operator==(const LocalName& a, const LocalName& b) { return a.name_ == b.name_; }
  friend bool operator==(const LocalName& a, const std::string& b) { return a.name_ == b; }
  friend bool operator==(const LocalName& a, std::string_view b) { return a.name_ == b; }
  friend bool operator==(const LocalName& a, const char* b) { return a.name_ == b; }

 private:
  std::string name_;
  bool safe_ = false;
};

// One planned action.
struct SyncSpec {
  std::string id;
  LocalName localName;
  std::string remoteName;
  int64_t localVersion = 0;
  int64_t remoteVersion = 0;
  bool operator==(const SyncSpec&) const = default;
};

// A listed skill set aside by the partition, with the reason shown.
struct SkippedSkill {
  std::string reason;
  Metadata meta;
};

// The result of one job.
struct SyncOutcome {
  std::optional<core::Error> err;
  Metadata meta;
  bool changed = false;
};

// The result of one personal-scope link.
struct LinkOutcome {
  std::optional<core::Error> err;
  std::string name;
  std::string status;
};

}  // namespace vr::skills

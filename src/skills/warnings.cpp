#include "skills/warnings.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "platform/file.hpp"
#include "platform/links.hpp"
#include "skills/agents.hpp"
#include "skills/render.hpp"
#include "skills/sync_command.hpp"

namespace vr::skills {

namespace {

bool isRuleChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// `name` case-folded and composed; ASCII lower case when it is not UTF-8.
std::string folded(const std::string& name) {
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()), static_cast<utf8proc_ssize_t>(name.size()),
                   &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
  if (n < 0) return core::toLowerAscii(name);
  std::string result(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  std::free(out);
  return result;
}

std::string quotedList(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += core::quote(names[i]);
  }
  return out;
}

}  // namespace

size_t agentTextLength(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t n = core::decodeUtf8(text, i, cp);
    if (n == 0) {
      ++units;
      ++i;
      continue;
    }
    units += cp > 0xFFFF ? 2 : 1;
    i += n;
  }
  return units;
}

bool followsNameRule(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  if (name.front() == '-' || name.back() == '-') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '-') {
      if (name[i - 1] == '-') return false;
    } else if (!isRuleChar(name[i])) {
      return false;
    }
  }
  return true;
}

std::string suggestedName(std::string_view name) {
  std::string out;
  bool gap = false;
  for (char c : name) {
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (isRuleChar(lower)) {
      if (gap && !out.empty()) out += '-';
      out += lower;
      gap = false;
    } else {
      gap = true;
    }
  }
  if (out.size() > kMaxNameLength) out.resize(kMaxNameLength);
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::vector<std::vector<std::string>> caseCollisions(const std::vector<std::string>& names) {
  std::map<std::string, std::vector<std::string>> byFolded;
  for (const std::string& name : names) {
    auto& group = byFolded[folded(name)];
    if (std::find(group.begin(), group.end(), name) == group.end()) group.push_back(name);
  }
  std::vector<std::vector<std::string>> out;
  for (auto& [key, group] : byFolded) {
    if (group.size() < 2) continue;
    std::sort(group.begin(), group.end());
    out.push_back(std::move(group));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string nameRuleWarning(std::string_view name, cfg::SkillsMode mode) {
  std::string_view consequence = agentTarget(mode).nameRuleConsequence;
  std::string suggestion = suggestedName(name);
  return fmt::format(
      "skill {} does not follow the Agent Skills naming rule (1 to {} characters: lower-case letters a to z, digits "
      "and single hyphens, no hyphen first or last); {}. Rename it in the Registry{}",
      core::quote(name), kMaxNameLength, consequence,
      suggestion.empty() ? std::string() : fmt::format(", for example to {}", core::quote(suggestion)));
}

std::string descriptionWarning(std::string_view name, size_t length, cfg::SkillsMode mode) {
  std::string consequence = fmt::format(fmt::runtime(agentTarget(mode).descriptionConsequence), kMaxDescriptionLength);
  return fmt::format(
      "skill {} has a description of {} characters; {}. Shorten it to at most {} characters in the "
      "Registry",
      core::quote(name), length, consequence, kMaxDescriptionLength);
}

std::string caseCollisionWarning(const std::vector<std::string>& names, cfg::SkillsMode mode) {
  return fmt::format(
      "skills {} have names that differ only in letter case; on a case-insensitive file system (macOS, Windows) one "
      "folder hides the other, and which one {} loads is not defined. Rename all but one of them in the Registry",
      quotedList(names), agentTarget(mode).agentName);
}

std::string shadowedPluginWarning(std::string_view projectPlugin, std::string_view personalPlugin) {
  return fmt::format(
      "the personal Claude Code plugin {} also exists: Claude Code loads it and reports the project plugin {} as "
      "shadowed, so the skills synced into this project are not used. Remove {} (and sync without a project path "
      "when you want the skills everywhere) to use the project's plugin",
      personalPlugin, projectPlugin, personalPlugin);
}

void DescriptionCheck::note(const std::string& id, const Content& content) {
  size_t length = agentTextLength(resolvedDescription(content));
  if (length <= kMaxDescriptionLength) return;
  std::lock_guard lock(mu_);
  tooLong_[id] = length;
}

size_t DescriptionCheck::lengthOf(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = tooLong_.find(id);
  return it == tooLong_.end() ? 0 : it->second;
}

void SyncCommand::warn(const std::string& text) {
  // Warnings name paths, ids and names from outside; the line and the JSON
  // document's copy have their controls escaped (what was quoted stays as it is).
  std::string line = core::escapeControls(text);
  stderrLogger->print("warning: " + line);
  warnings.push_back(std::move(line));
}

std::vector<SyncSpec> SyncCommand::plannedFetches(const std::vector<SyncSpec>& existing,
                                                  const std::vector<SyncSpec>& creates,
                                                  const std::function<bool(const SyncSpec&)>& isCurrent) {
  std::vector<SyncSpec> out;
  for (const SyncSpec& s : existing)
    if (!isCurrent(s)) out.push_back(s);
  out.insert(out.end(), creates.begin(), creates.end());
  return out;
}

void SyncCommand::warnAboutPlannedSkills(const std::vector<Metadata>& kept, const std::vector<SyncSpec>& written) {
  std::vector<std::string> names;
  names.reserve(written.size());
  for (const SyncSpec& s : written) names.push_back(s.remoteName);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& name : names)
    if (!followsNameRule(name)) warn(nameRuleWarning(name, mode));

  // A group is only reported when this run writes one of its skills: with
  // nothing written there is nothing to fold.
  std::vector<std::string> keptNames;
  if (!names.empty()) {
    keptNames.reserve(kept.size());
    for (const Metadata& m : kept) keptNames.push_back(m.name);
  }
  for (const auto& group : caseCollisions(keptNames)) {
    bool touched = std::any_of(group.begin(), group.end(),
                               [&](const std::string& n) { return std::binary_search(names.begin(), names.end(), n); });
    if (touched) warn(caseCollisionWarning(group, mode));
  }

  if (agentTarget(mode).personalShadowsProject && !personalScope && !projectDir.empty()) {
    std::string personal = destinationsForMode(mode, userHomeDir).syncRoot;
    auto info = platform::statPath(personal);
    if (info && info->isDir && !platform::sameLinkPath(personal, syncRoot))
      warn(shadowedPluginWarning(syncRoot, personal));
  }
}

void SyncCommand::warnAboutDescriptions(const DescriptionCheck& check, const std::vector<SyncOutcome>& existing,
                                        const std::vector<SyncOutcome>& created) {
  std::vector<std::pair<std::string, size_t>> found;
  for (const auto* outcomes : {&existing, &created})
    for (const SyncOutcome& o : *outcomes)
      if (!o.err && o.changed)
        if (size_t length = check.lengthOf(o.meta.id)) found.emplace_back(o.meta.name, length);
  std::sort(found.begin(), found.end());
  for (const auto& [name, length] : found) warn(descriptionWarning(name, length, mode));
}

}  // namespace vr::skills

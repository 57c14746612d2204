/*
 * Checks skill names and descriptions against the Agent Skills rule and each agent's measured
 * handling, and turns what it finds into report warnings. For each agent, nameHandling says
 * whether it loads, renames or refuses a name. Names are then grouped into clashes, either by case
 * folding or by the form an agent shows after renaming, and each off-rule name gets a
 * rule-following suggestion that avoids every other name and form. skillClauses and
 * nameClashWarning combine the per-agent outcomes into one text and also record them in
 * Warning::agents. SyncCommand::warnAboutPlannedSkills warns about the skills a run writes and
 * about personal plugins that shadow the project's. warnAboutDescriptions reads the lengths that
 * DescriptionCheck::note recorded, under its mutex, while content was fetched.
 */
#include "skills/warnings.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/strings.hpp"
#include "net/json.hpp"
#include "platform/file.hpp"
#include "platform/links.hpp"
#include "platform/path.hpp"
#include "skills/agents.hpp"
#include "skills/plugin.hpp"
#include "skills/render.hpp"
#include "skills/sync.hpp"

namespace vr::skills {

namespace {

// The characters the rule allows besides the hyphen: ASCII lower-case letters and digits only, so
// any upper-case letter puts a name off the rule.
bool isRuleChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The measured rows about names, in the order their handlings are combined.
constexpr SkillTrait kNameTraits[] = {SkillTrait::NameOffRule, SkillTrait::NameSpace, SkillTrait::NameLeadingHyphen,
                                      SkillTrait::NameNonAscii, SkillTrait::NameTooLong};

// `name` case-folded and composed; ASCII lower case when it is not UTF-8.
std::string folded(const std::string& name) {
  utf8proc_uint8_t* out = nullptr;
  // utf8proc_map allocates the case-folded, composed result into out and returns its byte length,
  // or a negative error code for input that is not valid UTF-8.
  utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()), static_cast<utf8proc_ssize_t>(name.size()),
                   &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
  // On failure only the ASCII letters are lowered, and every other byte is kept as it is.
  if (n < 0) return core::toLowerAscii(name);
  std::string result(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  // The buffer comes from utf8proc's allocation, so it is released with free once it has been
  // copied into the string.
  std::free(out);
  return result;
}

// Joins quoted names in English: two names give "a" and "b", three give "a", "b" and "c", and an
// empty list gives an empty string.
std::string quotedList(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += core::quote(names[i]);
  }
  return out;
}

}  // namespace

// Counts characters in UTF-16 units. A code point above U+FFFF counts two, any other counts one,
// and each byte that decodeUtf8 cannot decode (reported as 0) counts one. For example, "é😀" is 6
// bytes but 3 units.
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

// The check is made on bytes: 1 to kMaxNameLength of them, only a-z, 0-9 and hyphens, and no
// hyphen first, last or doubled. "my-skill" passes, while "My-Skill", "a--b" and "-a" fail.
bool followsNameRule(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  if (name.front() == '-' || name.back() == '-') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '-') {
      // i is never 0 here, because a leading hyphen was already refused, so name[i - 1] is in
      // range.
      if (name[i - 1] == '-') return false;
    } else if (!isRuleChar(name[i])) {
      return false;
    }
  }
  return true;
}

// Lowers ASCII letters and turns each run of other characters into one hyphen, but only between
// kept characters. For example, "  My Skill!v2" gives "my-skill-v2". A name made only of non-ASCII
// letters gives an empty result.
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
  // Cutting to the limit can leave a trailing hyphen, which the next loop strips. Gaps at the end
  // never add a hyphen, since one is only written before a kept character.
  if (out.size() > kMaxNameLength) out.resize(kMaxNameLength);
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

// Groups names whose folded forms are equal. Repeats of one spelling count once, so a group needs
// two different spellings. Each group and the list of groups are sorted, so {"Foo", "foo", "bar"}
// gives [["Foo", "foo"]].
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

// The mode's own agent always comes first, which agentRef relies on. In project scope, each other
// measured agent whose project skill folders include the mode's folder (projectRoot, plus "/" and
// skillsFolder when set) is appended in measuredAgents order.
std::vector<cfg::SkillsMode> readingAgents(cfg::SkillsMode mode, bool project) {
  std::vector<cfg::SkillsMode> out{mode};
  if (!project) return out;
  const AgentTarget& target = agentTarget(mode);
  std::string folder(target.projectRoot);
  if (!target.skillsFolder.empty()) folder += "/" + std::string(target.skillsFolder);
  for (const MeasuredAgent& agent : measuredAgents()) {
    if (agent.mode == mode) continue;
    for (std::string_view read : agent.projectSkillFolders)
      if (read == folder) out.push_back(agent.mode);
  }
  return out;
}

// A rule-following name is loaded as it is. Otherwise the name's traits are tried in kNameTraits
// order, and the first one this agent refuses decides the result, with its measured words. If no
// trait is refused but some trait is renamed, the shown name is rebuilt; if it comes out
// unchanged, the name counts as loaded.
NameHandling nameHandling(std::string_view name, cfg::SkillsMode agent) {
  NameHandling out;
  out.shown = std::string(name);
  if (followsNameRule(name)) return out;
  const auto handlingOf = [agent](SkillTrait trait) -> const AgentHandling& {
    return measuredRow(trait).byAgent[static_cast<size_t>(agent)];
  };
  // Indexed like kNameTraits. NameOffRule is always set because the rule has already failed.
  // NameTooLong counts UTF-16 units as the agent sees them, where followsNameRule counts bytes.
  bool has[std::size(kNameTraits)] = {
      true,  // every name off the rule
      name.find(' ') != std::string_view::npos,
      !name.empty() && name.front() == '-',
      std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }),
      agentTextLength(name) > kMaxNameLength,
  };
  bool renames = false;
  for (size_t i = 0; i < std::size(kNameTraits); ++i) {
    if (!has[i]) continue;
    const AgentHandling& h = handlingOf(kNameTraits[i]);
    if (h.handling == Handling::Refuses) {
      out.handling = Handling::Refuses;
      out.words = h.words;
      return out;
    }
    renames = renames || h.handling == Handling::Renames;
  }
  if (!renames) return out;
  // Only these two traits change the shown text. A name whose only renamed traits are others keeps
  // shown equal to name, and so stays Loads.
  const bool spaces = handlingOf(SkillTrait::NameSpace).handling == Handling::Renames;
  const bool nonAscii = handlingOf(SkillTrait::NameNonAscii).handling == Handling::Renames;
  std::string shown;
  for (size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    size_t n = core::decodeUtf8(name, i, cp);
    if (n == 0) {  // a byte that is not UTF-8 is one character beyond ASCII
      n = 1;
      cp = 0xFFFD;
    }
    // Each non-ASCII character becomes one hyphen, whatever its byte length. With non-ASCII
    // renamed, "café" is shown as "caf-"; with spaces renamed, "My Skill" is shown as "My-Skill".
    if ((spaces && cp == U' ') || (nonAscii && cp >= 0x80))
      shown += '-';
    else
      shown.append(name.substr(i, n));
    i += n;
  }
  if (shown != name) {
    out.handling = Handling::Renames;
    out.shown = std::move(shown);
  }
  return out;
}

// Groups are keyed by their sorted name list. A case collision and an agent's rename collision
// over the same names therefore merge into one NameClash, with byCase set and one shownAs entry
// per agent. The output follows the map's order of name lists.
std::vector<NameClash> nameClashes(const std::vector<std::string>& names, std::span<const cfg::SkillsMode> agents) {
  std::map<std::vector<std::string>, NameClash> groups;
  for (auto& group : caseCollisions(names)) {
    NameClash& clash = groups[group];
    clash.names = std::move(group);
    clash.byCase = true;
  }
  for (cfg::SkillsMode agent : agents) {
    // Only a renamed name can meet another: first the names the agent
    // changes, then the ones it shows as they are that meet one of them.
    std::map<std::string, std::vector<std::string>> byShown;
    for (const std::string& name : names) {
      if (followsNameRule(name)) continue;  // shown as it is
      NameHandling h = nameHandling(name, agent);
      if (h.handling == Handling::Renames) byShown[h.shown].push_back(name);
    }
    if (byShown.empty()) continue;
    // A name the agent loads unchanged also clashes when it equals a shown form. For example, "my
    // skill" shown as "my-skill" meets a skill actually named "my-skill".
    for (const std::string& name : names) {
      auto it = byShown.find(name);
      if (it != byShown.end() && nameHandling(name, agent).handling == Handling::Loads) it->second.push_back(name);
    }
    for (auto& [shown, group] : byShown) {
      std::sort(group.begin(), group.end());
      // Repeated entries in names would otherwise be counted as separate skills of the group.
      group.erase(std::unique(group.begin(), group.end()), group.end());
      if (group.size() < 2) continue;
      NameClash& clash = groups[group];
      clash.names = group;
      clash.shownAs.emplace_back(agent, shown);
    }
  }
  std::vector<NameClash> out;
  out.reserve(groups.size());
  for (auto& [key, clash] : groups) out.push_back(std::move(clash));
  return out;
}

NameSuggestions::NameSuggestions(const std::vector<std::string>& names, const std::vector<std::string>& offRule) {
  // What a rule-following suggestion may not be: any name of the sync (a
  // name that follows the rule is its own folded form), and the folded names
  // and names shown by any agent for those that do not, each with the name
  // it stands for (a name does not stand in the way of its own suggestion).
  std::map<std::string, std::vector<std::string_view>> forms;
  // Each off-rule name claims its own folded form and, for every measured agent that renames it,
  // the folded shown form.
  for (const std::string& name : offRule) {
    forms[folded(name)].push_back(name);
    for (const MeasuredAgent& agent : measuredAgents()) {
      NameHandling h = nameHandling(name, agent.mode);
      if (h.handling == Handling::Renames) forms[folded(h.shown)].push_back(name);
    }
  }
  std::set<std::string> given;
  // A candidate is taken if it is another name of the sync (names must be sorted for the
  // binary_search), was already given to an earlier off-rule name, or is a form claimed by a
  // different off-rule name.
  const auto taken = [&](const std::string& candidate, const std::string& self) {
    if (candidate != self && std::binary_search(names.begin(), names.end(), candidate)) return true;
    if (given.contains(candidate)) return true;
    auto it = forms.find(candidate);
    return it != forms.end() &&
           std::any_of(it->second.begin(), it->second.end(), [&](std::string_view owner) { return owner != self; });
  };
  for (const std::string& name : offRule) {
    std::string base = suggestedName(name);
    std::string candidate = base;
    // Suffixes start at "-2" and grow until a candidate is free. The base is cut so that base plus
    // suffix fits kMaxNameLength: a full-length base with "-2" loses its last two characters and
    // then any trailing hyphen. An empty base stays empty and means no suggestion.
    for (size_t n = 2; !base.empty() && taken(candidate, name); ++n) {
      std::string suffix = "-" + std::to_string(n);
      candidate = base.substr(0, kMaxNameLength - suffix.size());
      while (!candidate.empty() && candidate.back() == '-') candidate.pop_back();
      candidate += suffix;
    }
    given.insert(candidate);
    byName_[name] = std::move(candidate);
  }
}

// Names that were never given a suggestion yield a reference to one shared empty string, just as
// an empty suggestion does.
const std::string& NameSuggestions::operator[](const std::string& name) const {
  static const std::string none;
  auto it = byName_.find(name);
  return it == byName_.end() ? none : it->second;
}

namespace {

// Joins the agents' display names the same way quotedList joins names, but without quotes.
std::string agentNames(std::span<const cfg::SkillsMode> agents) {
  std::vector<std::string> names;
  for (cfg::SkillsMode a : agents) names.emplace_back(agentTarget(a).agentName);
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// How a clause names `agent`: an agent other than the mode's says why it
// matters here.
std::string agentRef(cfg::SkillsMode agent, std::span<const cfg::SkillsMode> readers) {
  std::string name(agentTarget(agent).agentName);
  // readers.front() is the mode's own agent, so readers must not be empty; every other agent is
  // explained as a second reader of the folder.
  if (agent != readers.front()) name += ", which also reads this folder,";
  return name;
}

// The clauses about one skill, in the order of `readers`: what each agent
// that mishandles it does, the agents that load it in one clause (at the
// place of the first of them), and after it what loading costs.
std::string skillClauses(std::span<const cfg::SkillsMode> readers,
                         const std::function<AgentOutcome(cfg::SkillsMode)>& outcomeOf,
                         std::vector<AgentOutcome>& outcomes) {
  std::vector<std::string> clauses;
  std::vector<cfg::SkillsMode> loaders;
  std::vector<std::string> notes;
  // loadersAt is the clause index at which the first loading agent was met, so the joined loading
  // clause keeps readers' order. With A refusing, B loading and C renaming, the text is A's
  // clause, then B's loading clause, then C's.
  size_t loadersAt = 0;
  for (cfg::SkillsMode agent : readers) {
    AgentOutcome o = outcomeOf(agent);
    if (o.does == "loads") {
      if (loaders.empty()) loadersAt = clauses.size();
      loaders.push_back(agent);
      if (!o.note.empty()) notes.push_back(fmt::format("{} {}", agentTarget(agent).agentName, o.note));
    } else if (o.does == "refuses") {
      clauses.push_back(fmt::format("{} refuses to load it{}", agentRef(agent, readers),
                                    o.message.empty() ? "" : " (" + core::quote(o.message) + ")"));
    } else {
      clauses.push_back(fmt::format("{} renames it to {}", agentRef(agent, readers), core::quote(o.as)));
    }
    // Every reader's outcome is appended to the caller's list, in reader order, whatever the agent
    // does.
    outcomes.push_back(std::move(o));
  }
  if (!loaders.empty()) {
    // The loaders' notes follow this clause, as in "X loads it today, but the Agent Skills rule
    // forbids it; X <note>".
    std::vector<std::string> loading{fmt::format("{} {} it today, but the Agent Skills rule forbids it",
                                                 agentNames(loaders), loaders.size() == 1 ? "loads" : "load")};
    loading.insert(loading.end(), notes.begin(), notes.end());
    clauses.insert(clauses.begin() + static_cast<std::ptrdiff_t>(loadersAt), loading.begin(), loading.end());
  }
  return core::joinStrings(clauses, "; ");
}

}  // namespace

// Builds the "name" warning. A refusal carries the agent's measured words as its message, and a
// rename carries the shown form. The example suggestion is appended only when it is not empty.
Warning nameRuleWarning(const std::string& name, std::span<const cfg::SkillsMode> readers,
                        const std::string& suggestion) {
  Warning w;
  w.rule = "name";
  w.skills = {name};
  std::string clauses = skillClauses(
      readers,
      [&](cfg::SkillsMode agent) {
        NameHandling h = nameHandling(name, agent);
        AgentOutcome o;
        o.agent = agent;
        if (h.handling == Handling::Refuses) {
          o.does = "refuses";
          o.message = std::string(h.words);
        } else if (h.handling == Handling::Renames) {
          o.does = "renames";
          o.as = h.shown;
        } else {
          o.does = "loads";
        }
        return o;
      },
      w.agents);
  w.text = fmt::format(
      "skill {} does not follow the Agent Skills naming rule (1 to {} characters: lower-case letters a to z, digits "
      "and single hyphens, no hyphen first or last); {}. Rename it in the Registry{}",
      core::quote(name), kMaxNameLength, clauses,
      suggestion.empty() ? std::string() : fmt::format(", for example to {}", core::quote(suggestion)));
  return w;
}

// Each reader either refuses or loads a too-long description, as the DescriptionTooLong row says.
// Its measured words become the refusal message or, for a loader, a note placed after the loading
// clause.
Warning descriptionWarning(const std::string& name, size_t length, std::span<const cfg::SkillsMode> readers) {
  Warning w;
  w.rule = "description";
  w.skills = {name};
  std::string clauses = skillClauses(
      readers,
      [](cfg::SkillsMode agent) {
        const AgentHandling& h = measuredRow(SkillTrait::DescriptionTooLong).byAgent[static_cast<size_t>(agent)];
        AgentOutcome o;
        o.agent = agent;
        o.does = h.handling == Handling::Refuses ? "refuses" : "loads";
        (h.handling == Handling::Refuses ? o.message : o.note) = std::string(h.words);
        return o;
      },
      w.agents);
  w.text = fmt::format(
      "skill {} has a description of {} characters; {}. Shorten it to at most {} characters in the "
      "Registry",
      core::quote(name), length, clauses, kMaxDescriptionLength);
  return w;
}

Warning nameClashWarning(const NameClash& clash, std::span<const cfg::SkillsMode> readers,
                         const NameSuggestions& suggestions) {
  Warning w;
  // The rule is "name-clash" whenever some agent renames the names into one form, even if byCase
  // is also set.
  w.rule = clash.shownAs.empty() ? "case-clash" : "name-clash";
  w.skills = clash.names;
  const bool two = clash.names.size() == 2;
  std::vector<std::string> clauses;
  for (cfg::SkillsMode agent : readers) {
    AgentOutcome o;
    o.agent = agent;
    // Each reader gets exactly one outcome: "drops" for a case clash or a shared shown form, and
    // "loads" otherwise.
    o.does = clash.byCase ? "drops" : "loads";
    for (const auto& [shownBy, shown] : clash.shownAs) {
      if (shownBy != agent) continue;
      o.does = "drops";
      o.as = shown;
      const bool unrenamed = std::binary_search(clash.names.begin(), clash.names.end(), shown);
      // An agent measured to keep the unrenamed name keeps that skill and drops the rest. With "my
      // skill" and "my-skill" both shown as "my-skill", it keeps "my-skill". The binary_search
      // relies on clash.names being sorted, as nameClashes makes them.
      if (measuredAgent(agent).keepsUnrenamed && unrenamed) {
        o.keeps = shown;
        std::vector<std::string> dropped;
        for (const std::string& n : clash.names)
          if (n != shown) dropped.push_back(n);
        clauses.push_back(
            fmt::format("{} keeps {} and drops {}", agentRef(agent, readers), core::quote(shown), quotedList(dropped)));
      } else {
        clauses.push_back(fmt::format("{} shows {} as {} and keeps only one of them", agentRef(agent, readers),
                                      two ? "both" : "all of them", core::quote(shown)));
      }
    }
    w.agents.push_back(std::move(o));
  }
  if (clash.byCase) {
    clauses.push_back(fmt::format(
        "on a case-insensitive file system (macOS, Windows) one folder hides {}, and which one {} {} is not defined",
        two ? "the other" : "the others", agentNames(readers), readers.size() == 1 ? "loads" : "load"));
  }
  // Only off-rule names are offered for renaming.
  std::vector<std::string> renamed, examples;
  for (const std::string& n : clash.names) {
    if (followsNameRule(n)) continue;
    renamed.push_back(n);
    examples.push_back(suggestions[n]);
  }
  std::string fix = "Rename all but one of them in the Registry";
  if (!renamed.empty()) {
    fix = fmt::format("Rename {} in the Registry", quotedList(renamed));
    // Examples are added only when every renamed name has a suggestion, so the two quoted lists
    // stay in step.
    if (std::none_of(examples.begin(), examples.end(), [](const std::string& e) { return e.empty(); }))
      fix += fmt::format(", for example to {}", quotedList(examples));
  }
  w.text =
      fmt::format("skills {} {}: {}. {}", quotedList(clash.names),
                  clash.shownAs.empty() ? "have names that differ only in letter case" : "are shown under one name",
                  core::joinStrings(clauses, "; "), fix);
  return w;
}

Warning shadowedPluginWarning(const std::string& found, const std::string& projectPlugin,
                              const std::string& personalSkills) {
  Warning w;
  w.rule = "shadowed-plugin";
  w.folder = found;
  // Only Claude is recorded as affected, with the outcome "shadows".
  AgentOutcome o;
  o.agent = cfg::SkillsMode::Claude;
  o.does = "shadows";
  w.agents.push_back(std::move(o));
  w.text = fmt::format(
      "the personal Claude Code plugin {} is named {} like the project plugin {}: Claude Code loads it and reports "
      "the project plugin as shadowed, so the skills synced into this project are not used. To use the project's "
      "plugin, remove {} or move it out of {} (renaming the folder does not help)",
      found, core::quote(kPluginName), projectPlugin, found, personalSkills);
  return w;
}

std::vector<std::string> pluginsNamed(const std::string& personalSkills, std::string_view pluginName,
                                      const std::string& except) {
  // Collects the folders directly inside personalSkills whose plugin.json names pluginName,
  // sorted, leaving out the one at except. A listing that fails gives an empty result.
  std::vector<std::string> out;
  auto entries = platform::listDirEntries(personalSkills);
  if (!entries) return out;
  for (const platform::DirEntry& e : *entries) {
    std::string folder = platform::joinPath(personalSkills, e.name);
    platform::EntryKind kind = e.kind;
    // When the listing gives no kind, lstat decides, so a link is still recognised as a link
    // rather than followed.
    if (kind == platform::EntryKind::Unknown) {
      auto info = platform::lstatPath(folder);
      if (!info) continue;
      kind = info->isSymlink ? platform::EntryKind::Symlink
                             : (info->isDir ? platform::EntryKind::Dir : platform::EntryKind::Other);
    }
    if (kind == platform::EntryKind::Symlink) {
      // The personal sync root may be a link of the user's; no other link is followed.
      if (e.name != pluginName) continue;
      // Only an entry named pluginName may be a link, and then its target must be a folder.
      auto info = platform::statPath(folder);
      if (!info || !info->isDir) continue;
    } else if (kind != platform::EntryKind::Dir) {
      continue;
    }
    std::string manifestDir = platform::joinPath(folder, ".claude-plugin");
    auto dirInfo = platform::lstatPath(manifestDir);
    // The manifest folder must be a real folder, not a link. The file is read with its final link
    // refused and with kMaxPluginManifestBytes as the limit, and any read failure just skips the
    // entry.
    if (!dirInfo || dirInfo->isSymlink || !dirInfo->isDir) continue;
    auto text = platform::readFile(platform::joinPath(manifestDir, "plugin.json"), kMaxPluginManifestBytes,
                                   platform::FinalLink::Refuse);
    if (!text) continue;
    bool named = false;
    // A parse error is caught and counts as not named, so one broken manifest does not stop the
    // scan.
    try {
      nlohmann::json manifest = net::parseJson(*text);
      named = manifest.is_object() && manifest.contains("name") && manifest["name"].is_string() &&
              manifest["name"].get_ref<const std::string&>() == pluginName;
    } catch (const std::exception&) {
      named = false;
    }
    // The folder that platform::sameLinkPath finds to be except is left out, so the project's own
    // plugin is never reported against itself.
    if (named && !platform::sameLinkPath(folder, except)) out.push_back(std::move(folder));
  }
  std::sort(out.begin(), out.end());
  return out;
}

void DescriptionCheck::note(const std::string& id, const Content& content) {
  // The length is measured outside the lock, and only descriptions over the limit are stored,
  // under mu_. A later note for the same id overwrites the earlier one.
  size_t length = agentTextLength(resolvedDescription(content));
  if (length <= kMaxDescriptionLength) return;
  std::lock_guard lock(mu_);
  tooLong_[id] = length;
}

// 0 means the description was within the limit or was never noted; warnAboutDescriptions takes 0
// as no warning.
size_t DescriptionCheck::lengthOf(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = tooLong_.find(id);
  return it == tooLong_.end() ? 0 : it->second;
}

// Existing specs that isCurrent accepts are left out; all creates follow, in their own order.
std::vector<SyncSpec> SyncCommand::plannedFetches(const std::vector<SyncSpec>& existing,
                                                  const std::vector<SyncSpec>& creates,
                                                  const std::function<bool(const SyncSpec&)>& isCurrent) {
  std::vector<SyncSpec> out;
  for (const SyncSpec& s : existing)
    if (!isCurrent(s)) out.push_back(s);
  out.insert(out.end(), creates.begin(), creates.end());
  return out;
}

std::vector<cfg::SkillsMode> SyncCommand::readers() const {
  // A sync into the home folder's plugin (claude without a project path, or
  // with the home folder as the project) is the user's own scope.
  const bool project = !settings.personalScope && !core::trimSpace(projectPath).empty() &&
                       !isHomeDir(settings.projectDir, settings.userHomeDir);
  // Project scope adds every other agent that reads the same project folder; otherwise only the
  // mode's agent reads the skills.
  return readingAgents(settings.mode, project);
}

void SyncCommand::warnAboutPlannedSkills(const std::vector<Metadata>& kept, const std::vector<SyncSpec>& written) {
  // names holds the distinct remote names this run writes, sorted so that binary_search can be
  // used on it below.
  std::vector<std::string> names;
  names.reserve(written.size());
  for (const SyncSpec& s : written) names.push_back(s.remoteName);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());

  // With nothing written there is nothing to warn about skills: a clash is
  // only reported when this run writes one of its skills.
  if (!names.empty()) {
    const std::vector<cfg::SkillsMode> agents = readers();
    // Every name in the skills folder, the wrapper's included: what a
    // suggestion must not take, and what may clash.
    std::vector<std::string> all{std::string(kSyncSkillsName)};
    all.reserve(kept.size() + 1);
    for (const Metadata& m : kept) all.push_back(m.name);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    std::vector<std::string> offRule;
    std::copy_if(all.begin(), all.end(), std::back_inserter(offRule),
                 [](const std::string& n) { return !followsNameRule(n); });
    // all is sorted and free of repeats, as NameSuggestions' binary_search requires.
    NameSuggestions suggestions(all, offRule);

    // Rule warnings go only to written names; kept names that are off the rule are not warned
    // about here.
    for (const std::string& name : names)
      if (!followsNameRule(name)) report.warn(nameRuleWarning(name, agents, suggestions[name]));
    for (const NameClash& clash : nameClashes(all, agents)) {
      bool touched = std::any_of(clash.names.begin(), clash.names.end(), [&](const std::string& n) {
        return std::binary_search(names.begin(), names.end(), n);
      });
      if (touched) report.warn(nameClashWarning(clash, agents, suggestions));
    }
  }

  // The shadowing check runs even when nothing is written, but only for modes whose personal
  // plugin shadows the project's, in project scope with a project folder. It looks in the parent
  // of the personal sync root and leaves out the project's own sync root.
  if (agentTarget(settings.mode).personalShadowsProject && !settings.personalScope && !settings.projectDir.empty()) {
    std::string personalSkills = platform::dirName(destinationsForMode(settings.mode, settings.userHomeDir).syncRoot);
    for (const std::string& found : pluginsNamed(personalSkills, kPluginName, settings.syncRoot))
      report.warn(shadowedPluginWarning(found, settings.syncRoot, personalSkills));
  }
}

void SyncCommand::warnAboutDescriptions(const DescriptionCheck& check, const std::vector<SyncOutcome>& existing,
                                        const std::vector<SyncOutcome>& created) {
  // Only jobs that succeeded and changed something are considered, from existing and created
  // alike. Warnings are sorted by name, then length, and readers is computed only when at least
  // one is found.
  std::vector<std::pair<std::string, size_t>> found;
  for (const auto* outcomes : {&existing, &created})
    for (const SyncOutcome& o : *outcomes)
      if (!o.err && o.changed)
        if (size_t length = check.lengthOf(o.meta.id)) found.emplace_back(o.meta.name, length);
  std::sort(found.begin(), found.end());
  if (found.empty()) return;
  const std::vector<cfg::SkillsMode> agents = readers();
  for (const auto& [name, length] : found) report.warn(descriptionWarning(name, length, agents));
}

}  // namespace vr::skills

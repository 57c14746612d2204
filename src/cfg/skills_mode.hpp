// The sync mode: which agent product a skills sync writes for. The texts below
// are the only place the modes are spelled (the flag --mode, the key
// local.skills.mode, the configure dialogue, the trash folder names); what
// differs between the agents is in skills/agents.cpp.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vr::cfg {

enum class SkillsMode { Claude, Codex, Copilot };

struct SkillsModeText {
  SkillsMode mode;
  std::string_view text;
};

// Every mode with its text, in the order the messages and the configure
// dialogue list them; entry i holds the enumerator of value i.
inline constexpr std::array kSkillsModes{
    SkillsModeText{SkillsMode::Claude, "claude"},
    SkillsModeText{SkillsMode::Codex, "codex"},
    SkillsModeText{SkillsMode::Copilot, "copilot"},
};

constexpr bool skillsModesInEnumOrder() {
  for (size_t i = 0; i < kSkillsModes.size(); ++i)
    if (static_cast<size_t>(kSkillsModes[i].mode) != i) return false;
  return true;
}
static_assert(skillsModesInEnumOrder(), "kSkillsModes lists every mode once, in enumerator order");

constexpr std::string_view modeText(SkillsMode mode) { return kSkillsModes[static_cast<size_t>(mode)].text; }

// The mode spelled exactly `text` (compared byte for byte: no trimming, no
// case folding), or nothing.
constexpr std::optional<SkillsMode> parseSkillsMode(std::string_view text) {
  for (const SkillsModeText& m : kSkillsModes)
    if (m.text == text) return m.mode;
  return std::nullopt;
}

// The texts in table order: "claude, codex, copilot" and the list of the
// configure dialogue.
inline std::string skillsModeList() {
  std::string out;
  for (const SkillsModeText& m : kSkillsModes) {
    if (!out.empty()) out += ", ";
    out += m.text;
  }
  return out;
}
inline std::vector<std::string> skillsModeTexts() {
  std::vector<std::string> out;
  out.reserve(std::size(kSkillsModes));
  for (const SkillsModeText& m : kSkillsModes) out.emplace_back(m.text);
  return out;
}

}  // namespace vr::cfg

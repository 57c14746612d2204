#include "commands/show_command.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/strings.hpp"
#include "platform/environment.hpp"
#include "platform/path.hpp"

namespace vr::commands {

core::Status ShowCommand::beforeReset() { return lookUpHome(*env_, userHomeDir); }

core::Status ShowCommand::afterApply(const cli::Vars& vars) {
  (void)vars;
  registryDir = cfg::programDir(userHomeDir);
  auto config = env_->loadConfig(registryDir);
  if (!config) return core::fail(core::errorf("failed to load config options: {}", config.error()));
  mode = config->local.skills.mode;
  skipIds = config->local.skills.skipIds;
  override = config->local.skills.link.override;
  return {};
}

core::Status ShowCommand::run() {
  core::Logger logger(*env_->out);
  if (json) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["mode"] = mode ? nlohmann::ordered_json(cfg::modeText(*mode)) : nlohmann::ordered_json(nullptr);
    doc["linkOverride"] = override;
    doc["skipIds"] = skipIds;
    logger.print(core::escapeJsonControls(doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) +
                 "\n");
    return {};
  }
  // The lines as the logger would write them one by one (a line feed added
  // where one is missing), written at once: one system call instead of one
  // per line.
  std::string text;
  auto line = [&text](std::string_view piece) {
    text += piece;
    if (piece.empty() || piece.back() != '\n') text += '\n';
  };
  line(fmt::format("Skill sync mode: {}", mode ? cfg::modeText(*mode) : std::string_view("(not set)")));
  if (override) line("local.skills.link.override: true");
  if (!skipIds.empty()) {
    line("Skip IDs:");
    // The ids are the configuration file's text: printed with their controls escaped.
    for (const auto& id : skipIds) line(fmt::format("  - {}", core::escapeControls(id)));
  }
  logger.print(text);
  return {};
}

}  // namespace vr::commands

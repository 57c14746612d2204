#include "commands/show_command.hpp"

#include <nlohmann/json.hpp>

#include "platform/environment.hpp"
#include "platform/path.hpp"

namespace vr::skills {

core::Status ShowCommand::beforeReset() {
  auto home = commands::requireHome(*env_);
  if (!home) return core::fail(home.error());
  userHomeDir = *home;
  return {};
}

core::Status ShowCommand::afterApply(const cli::Vars& vars) {
  (void)vars;
  registryDir = commands::programDir(userHomeDir);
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
    logger.print(doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    return {};
  }
  logger.printf("Skill sync mode: {}", mode ? cfg::modeText(*mode) : std::string_view("(not set)"));
  if (override) logger.println("local.skills.link.override: true");
  if (!skipIds.empty()) {
    logger.println("Skip IDs:");
    for (const auto& id : skipIds) logger.printf("  - {}", id);
  }
  return {};
}

}  // namespace vr::skills

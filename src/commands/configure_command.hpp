#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "commands/env.hpp"

namespace vr::commands {

// One question of the dialogue. With options it is answered by number,
// without by free text (normalised, then validated).
struct ConfigQuestion {
  std::string label;
  std::vector<std::string> keyPath;
  std::function<std::string(std::string_view)> normalize;    // may be empty
  std::function<core::Status(const std::string&)> validate;  // may be empty
  std::vector<std::string> options;
};

// The questions `configure` asks, in order: the Registry base URL and the
// skills sync mode.
const std::vector<ConfigQuestion>& configQuestions();

// `configure`: asks for the Registry base URL and the default sync mode and
// saves the answers through the comment-keeping editor. It edits the file
// rather than loading it, so it works without one.
class ConfigureCommand : public cli::Command {
 public:
  explicit ConfigureCommand(const Env& env) : env_(&env) {}

  // Finds the home folder ("could not locate user home directory: %s").
  core::Status beforeReset() override;
  // Sets registryDir; nothing is loaded or validated.
  core::Status afterApply(const cli::Vars& vars) override;
  // The dialogue on the Env's standard input and output. Prompts are written
  // without a line feed; the re-ask messages and the success line are whole
  // lines. Nothing is
  // written unless every question was answered. Errors: "failed to read
  // configuration: %s", "failed to read %s: %s", "%s was left unconfigured:
  // input ended before a valid value was provided", "failed to write
  // configuration: %s".
  core::Status run() override;

  std::string userHomeDir;
  std::string registryDir;

 private:
  const Env* env_;
};

}  // namespace vr::commands

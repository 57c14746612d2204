/*
 * Runs an interactive dialogue that asks each question of configQuestions in turn, reads the
 * answers line by line, and records accepted values in an editor opened on the program folder.
 * beforeReset finds the home folder and afterApply derives registryDir from it, which run() then
 * needs. The file is written once, after the last question, so a read error or the end of input
 * leaves it untouched.
 */
#include "commands/configure_command.hpp"

#include "cfg/config.hpp"
#include "cfg/config_editor.hpp"
#include "cfg/prompt.hpp"
#include "core/strings.hpp"
#include "platform/environment.hpp"
#include "platform/path.hpp"

namespace vr::commands {

const std::vector<ConfigQuestion>& configQuestions() {
  static const std::vector<ConfigQuestion> questions = {
      {"Registry base URL", {"registry", "base_url"}, cfg::normalizeBaseURL, cfg::validateBaseUrl, {}},
      {"Skills sync mode", {"local", "skills", "mode"}, nullptr, nullptr, cfg::skillsModeTexts()},
  };
  return questions;
}

core::Status ConfigureCommand::beforeReset() { return lookUpHome(*env_, userHomeDir); }

core::Status ConfigureCommand::afterApply(const cli::Vars& vars) {
  (void)vars;
  registryDir = cfg::programDir(userHomeDir);
  return {};
}

namespace {

// The value to store for a non-empty answer: the option chosen, or the
// answer normalized and validated. The error is the line to print before
// asking again.
core::Result<std::string> acceptedAnswer(const ConfigQuestion& q, std::string answer) {
  // Options take precedence: a question with options never runs normalize or validate.
  if (!q.options.empty()) return cfg::resolveOption(q.options, answer);
  if (q.normalize) answer = q.normalize(answer);
  if (q.validate) {
    if (auto st = q.validate(answer); !st) return core::fail(st.error());
  }
  return answer;
}

}  // namespace

core::Status ConfigureCommand::run() {
  auto editor = cfg::makeConfigReadWriter(registryDir);
  if (!editor) return core::fail(core::errorf("failed to read configuration: {}", editor.error()));

  core::Output& out = *env_->out;
  core::Logger logger(out);
  cfg::LineReader lines(*env_->in);
  for (const auto& q : configQuestions()) {
    // The stored value is shown in the prompt and is kept when the answer is empty.
    std::string current = editor->get(q.keyPath);
    for (;;) {
      if (q.options.empty())
        cfg::printPrompt(out, q.label, current);
      else
        cfg::printOptionsPrompt(out, q.label, q.options, current);

      auto line = lines.next();
      if (!line) return core::fail(core::errorf("failed to read {}: {}", q.label, line.error()));
      const std::optional<std::string>& text = *line;
      // The outer result fails on a read error; an empty optional means the input has ended.
      if (!text)
        return core::fail(
            core::errorf("{} was left unconfigured: input ended before a valid value was provided", q.label));
      std::string answer(core::trimSpace(*text));

      if (answer.empty()) {
        // An empty answer with nothing stored asks again, so the loop repeats until a valid value
        // arrives or the input ends.
        if (!current.empty()) break;  // the current value stays untouched
        logger.println("a value is required");
        continue;
      }
      auto accepted = acceptedAnswer(q, std::move(answer));
      if (!accepted) {
        // The rejection message is printed as a whole line, and the same question is asked again.
        logger.println(accepted.error().message());
        continue;
      }
      editor->set(q.keyPath, *accepted);
      break;
    }
  }

  if (auto st = editor->write(); !st) return core::fail(core::errorf("failed to write configuration: {}", st.error()));
  logger.printf("✓ Configuration saved to {}\n", editor->path());
  return {};
}

}  // namespace vr::commands

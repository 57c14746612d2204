#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/command.hpp"

namespace vr::completion {

// The completion scripts carried by the program, byte for byte.
std::string_view bashScript();
std::string_view zshScript();
// The fish script alone, and the short text printed after it that makes `vr`
// complete like velmor-registry.
std::string_view fishScript();
std::string_view fishVrWrapper();
std::string_view powershellScript();

// What `completion <shell>` prints for `shell` (fish: the script then the vr
// wrapper); an "unsupported shell %q" error for any other name.
core::Result<std::string> scriptFor(const std::string& shell);

// `completion <shell>`: prints a shell completion script.
class CompletionCommand : public cli::Command {
 public:
  std::string Shell;

  // Where the script goes; beforeReset points it at standard output.
  std::function<core::Status(std::string_view)> write;

  core::Status beforeReset() override;
  // Writes the script and nothing else. Errors: "unsupported shell %q",
  // "failed to write %s completion script: %s".
  core::Status run() override;
};

}  // namespace vr::completion

/*
 * Exposes the completion scripts built into the program as views over data defined elsewhere, and
 * picks the text to print for a shell name.
 */
#include "completion/scripts.hpp"

#include "core/strings.hpp"
#include "platform/file.hpp"

// Declared at global scope, outside the namespace, so these names link against definitions made
// elsewhere.
extern const std::string_view vr_embedded_velmor_registry_bash;
extern const std::string_view vr_embedded_velmor_registry_zsh;
extern const std::string_view vr_embedded_velmor_registry_fish;
extern const std::string_view vr_embedded_vr_fish;
extern const std::string_view vr_embedded_velmor_registry_ps1;

namespace vr::completion {

std::string_view bashScript() { return vr_embedded_velmor_registry_bash; }
std::string_view zshScript() { return vr_embedded_velmor_registry_zsh; }
std::string_view fishScript() { return vr_embedded_velmor_registry_fish; }
std::string_view fishVrWrapper() { return vr_embedded_vr_fish; }
std::string_view powershellScript() { return vr_embedded_velmor_registry_ps1; }

// Names match exactly and case-sensitively, so "Bash" or "pwsh" get the unsupported-shell error;
// each result is a fresh string copied from the built-in bytes.
core::Result<std::string> scriptFor(const std::string& shell) {
  if (shell == "bash") return std::string(bashScript());
  if (shell == "zsh") return std::string(zshScript());
  // The two fish texts are joined with nothing between them.
  if (shell == "fish") return std::string(fishScript()) + std::string(fishVrWrapper());
  if (shell == "powershell") return std::string(powershellScript());
  return core::fail(core::errorf("unsupported shell {}", core::quote(shell)));
}

}  // namespace vr::completion

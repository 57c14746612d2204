// The completion scripts carried by the program.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vr::completion {

// The completion scripts, byte for byte.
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

}  // namespace vr::completion

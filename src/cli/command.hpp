// The life cycle every command record follows. The parser calls the hooks on
// the records along the selected path: beforeReset (look-ups that do not
// depend on flag values; it runs before -h and -v act), then the flags are
// reset and applied, then afterApply (load configuration, resolve settings),
// and finally run() on the selected leaf.
#pragma once

#include <map>
#include <string>

#include "core/error.hpp"

namespace vr::cli {

// Parser variables handed to afterApply ("version" -> "0.10.0").
using Vars = std::map<std::string, std::string>;

class Command {
 public:
  virtual ~Command() = default;
  virtual core::Status beforeReset() { return {}; }
  virtual core::Status afterApply(const Vars& vars) {
    (void)vars;
    return {};
  }
  virtual core::Status run() = 0;
};

}  // namespace vr::cli

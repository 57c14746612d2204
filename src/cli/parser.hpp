// Parsing a command line against a command tree and running the selected
// command, with the exit statuses of the program:
//   0   success, --help, --version
//   80  the command line is wrong (help of the command being parsed, an empty
//       line, then the error line)
//   1   a beforeReset/afterApply hook failed (help, empty line, error line) or
//       run() failed (error line only)
//   other statuses: whatever Options::runFailure decides for a failed run()
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/tree.hpp"
#include "core/output.hpp"

namespace vr::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 80;

struct Options {
  std::string name;         // program name: usage lines and the error prefix
  std::string description;  // help text of the root
  Vars vars;                // handed to every afterApply
  // Given a failed run(): writes what it wants on `err` and gives the exit
  // status, or gives nothing for the usual error line and status 1.
  std::function<std::optional<int>(const core::Error& error, core::Output& err)> runFailure;
};

// Parses `args` (without the program path) against `root` and runs the
// selected leaf, in this order: split into a path of nodes and flags; the
// beforeReset hooks over the path (where -v/--version and -h/--help act);
// every bound field reset to its zero value; the given values applied;
// validation (a leaf selected, required arguments present, allowed values);
// the afterApply hooks over the path; run() of the leaf. Help and the error
// line go to `out` and `err`; the return value is the exit status. Nothing
// here ends the process.
int execute(Node& root, const std::vector<std::string>& args, const Options& opts, core::Output& out,
            core::Output& err);

// Writes "<name>: error: <message>" and a line feed; each further line of a
// multi-line message goes on its own line, indented by the prefix's length.
// Control characters other than those line feeds are escaped (core::escapeControls).
void writeErrorLine(core::Output& err, const std::string& name, const std::string& message);

}  // namespace vr::cli

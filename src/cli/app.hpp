// The program's root record: every command record of the tree, and the tree
// that binds their fields to the command line.
#pragma once

#include <string>

#include "auth/commands.hpp"
#include "cfg/configure_command.hpp"
#include "cli/exit.hpp"
#include "cli/parser.hpp"
#include "cli/tree.hpp"
#include "completion/completion_command.hpp"
#include "skills/show_command.hpp"
#include "skills/sync_command.hpp"
#include "update/update_command.hpp"

namespace vr::cli {

inline constexpr const char* kProgramName = "velmor-registry";
inline constexpr const char* kProgramDescription = "Velmor Registry CLI";

struct App {
  skills::SyncCommand sync;
  skills::ShowCommand show;
  cfg::ConfigureCommand configure;
  update::UpdateCommand update;
  auth::LoginCommand login;
  auth::StatusCommand status;
  auth::LogoutCommand logout;
  completion::CompletionCommand completion;

  // The command tree bound to the records above; order is help order.
  Node tree();
};

// The parser options of the program: its name, description and the
// "version" variable.
Options programOptions();

// The declared command tree (names, help texts, flags, arguments and their
// allowed values), bound to records that are never run: for help and for
// checking the completion scripts against it.
const Node& commandTree();

// Parses `args` (without the program path), runs the selected command on a
// fresh App and gives the exit status.
int runProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vr::cli

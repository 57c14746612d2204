// The program's root record: every command record of the tree, and the tree
// that binds their fields to the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/parser.hpp"
#include "cli/tree.hpp"
#include "commands/auth_commands.hpp"
#include "commands/completion_command.hpp"
#include "commands/configure_command.hpp"
#include "commands/env.hpp"
#include "commands/show_command.hpp"
#include "commands/sync_command.hpp"
#include "commands/update_command.hpp"

namespace vr::app {

inline constexpr const char* kProgramName = "velmor-registry";
inline constexpr const char* kProgramDescription = "Velmor Registry CLI";

struct App {
  // Every record runs in `env`, which must outlive the App.
  explicit App(const commands::Env& env)
      : sync(env), show(env), configure(env), update(env), login(env), status(env), logout(env), completion(env) {}

  commands::SyncCommandRecord sync;
  commands::ShowCommand show;
  commands::ConfigureCommand configure;
  commands::UpdateCommand update;
  commands::LoginCommand login;
  commands::StatusCommand status;
  commands::LogoutCommand logout;
  commands::CompletionCommand completion;

  // The command tree bound to the records above; order is help order.
  cli::Node tree();
};

// The parser options of the program: its name, description, the "version"
// variable and the exit statuses of failed runs (runFailureStatus).
cli::Options programOptions();

// The exit status of a run() that failed with `error`, when it is not the
// usual error line and 1:
//   130 / 143  stopped on SIGINT / SIGTERM (platform::kErrInterrupted): its
//              message alone on `err`, without the "error:" prefix
//   1          commands::kErrQuietExit: nothing more is printed
std::optional<int> runFailureStatus(const core::Error& error, core::Output& err);

// The declared command tree (names, help texts, flags, arguments and their
// allowed values), bound to records that are never run: for help and for
// checking the completion scripts against it.
const cli::Node& commandTree();

// Parses `args` (without the program path), runs the selected command on a
// fresh App in `env` and gives the exit status. Every byte goes to env's
// streams; nothing here ends the process.
int runProgram(const std::vector<std::string>& args, const commands::Env& env);

}  // namespace vr::app

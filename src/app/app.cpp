/*
 * Builds the command tree over an App's command records and maps failed runs to exit statuses.
 * Each Flag and Arg points at a field of one record, and each Node with a command points at the
 * record to run. runProgram makes a fresh App and tree for every call and hands them to
 * cli::execute with env's streams. commandTree keeps one static App and tree that are never run,
 * for help and the manual page. runFailureStatus reaches the parser through programOptions.
 */
#include "app/app.hpp"

#include "core/version.hpp"
#include "platform/signals.hpp"

namespace vr::app {

using cli::Arg;
using cli::Flag;
using cli::FlagAction;
using cli::Node;

namespace {

// The root's -h/--help; the parser acts on it through FlagAction::Help rather than through a
// target field.
Flag helpFlag() {
  return Flag{.name = "help", .shortName = 'h', .help = "Show context-sensitive help.", .action = FlagAction::Help};
}

// --json: standard output holds one JSON document, so the help is not
// printed there before an error line either.
Flag jsonFlag(bool* target) {
  // Each command that takes --json gets its own Flag bound to its own record's field, so one
  // command's --json never sets another's.
  return Flag{.name = "json",
              .help = "Print one JSON document on stdout instead of the text.",
              .boolTarget = target,
              .quietHelpOnError = true};
}

}  // namespace

// Every Node, Flag and Arg made here stores a pointer into this App (&sync, &sync.projectPath,
// &status.json and so on), so the returned tree is usable only while this App is alive and stays
// where it is.
Node App::tree() {
  Node root;
  // The root holds only --help and --version; programOptions supplies the "version" variable.
  root.flags = {
      helpFlag(),
      Flag{.name = "version", .shortName = 'v', .help = "Print version and exit.", .action = FlagAction::Version},
  };

  // Set up on its own and moved into skills' children below, so it runs as the two-word command
  // "skills sync".
  Node syncNode{.name = "sync", .help = "Sync skills against Velmor Registry service.", .command = &sync};
  syncNode.args = {Arg{
      .name = "project-path",
      .help = "Project directory to sync under (relative paths, including \".\", resolve against the current "
              "working directory). Omit for personal scope: claude uses ~/.claude/skills/velmor-registry/; "
              "codex/copilot use ~/.velmor-registry/skills/<mode>/ with links under ~/.codex/skills/ or "
              "~/.copilot/skills/. With a path, codex uses <path>/.agents/skills/ and copilot "
              "<path>/.github/skills/.",
      .target = &sync.projectPath,
  }};
  // Unlike completion's shell argument, --mode has no allowed list here, so the parser takes any
  // text for it.
  syncNode.flags = {
      Flag{.name = "mode",
           .help = "Skills sync mode: claude, codex, or copilot. Overrides local.skills.mode from config; one of "
                   "the two must resolve to a value.",
           .textTarget = &sync.modeFlag},
      Flag{.name = "interactive",
           .shortName = 'i',
           .help = "For personal-scope codex/copilot sync, prompt before replacing an existing file/folder/symlink "
                   "that collides with a skill's symlink. No effect for claude mode or when a project path is "
                   "given. Defaults to off.",
           .boolTarget = &sync.interactive},
      Flag{.name = "dry-run",
           .help = "Show what a sync would do without writing anything: the summary table it would print, then on "
                   "stderr the untracked entries it would delete and the links it would create or replace. Takes "
                   "no lock and stores no refreshed token.",
           .boolTarget = &sync.dryRun},
      jsonFlag(&sync.json),
  };
  Node showNode{.name = "show", .help = "Show local skills sync settings.", .command = &show};
  showNode.flags = {jsonFlag(&show.json)};
  // skills has no command record, so only its children run.
  Node skillsNode{.name = "skills", .help = "Manage local skills sync."};
  skillsNode.children = {std::move(syncNode), std::move(showNode)};

  // configure takes no flags and no arguments.
  Node configureNode{.name = "configure",
                     .help = "Interactively configure the CLI, e.g. the Registry base URL.",
                     .command = &configure};

  Node updateNode{.name = "update",
                  .help = "Download and install the latest velmor-registry release, replacing the running binary.",
                  .command = &update};
  updateNode.flags = {Flag{.name = "check",
                           .help = "Report whether a newer version is available, without installing it.",
                           .boolTarget = &update.check}};

  // Of the three auth children, only status takes --json.
  Node authNode{.name = "auth", .help = "Manage Registry authentication."};
  authNode.children = {
      Node{.name = "login", .help = "Log in to the Registry.", .command = &login},
      Node{.name = "status",
           .help = "Show Registry authentication status.",
           .command = &status,
           .flags = {jsonFlag(&status.json)}},
      Node{.name = "logout", .help = "Log out of the Registry.", .command = &logout},
  };

  Node completionNode{
      .name = "completion", .help = "Print a shell completion script to stdout.", .command = &completion};
  // The allowed list makes a shell outside the four a command-line error, which the manual page
  // lists as exit status 80.
  completionNode.args = {Arg{.name = "shell",
                             .help = "Shell to print a completion script for: ${enum}.",
                             .required = true,
                             .allowed = {"bash", "zsh", "fish", "powershell"},
                             .target = &completion.shell}};

  // The top level in order: skills, configure, update, auth, completion.
  root.children = {std::move(skillsNode), std::move(configureNode), std::move(updateNode), std::move(authNode),
                   std::move(completionNode)};
  return root;
}

cli::Options programOptions() {
  return cli::Options{.name = kProgramName,
                      .description = kProgramDescription,
                      .vars = {{"version", std::string(core::programVersion())}},
                      .runFailure = runFailureStatus};
}

// The message is printed without the usual error prefix. err is flushed here, before the status
// for the signal is returned.
std::optional<int> runFailureStatus(const core::Error& error, core::Output& err) {
  // A run stopped by SIGINT or SIGTERM says so in its own line and ends with
  // the shell's status for that signal.
  if (core::is(error, platform::kErrInterrupted)) {
    err << error.message() << '\n';
    err.flush();
    return platform::interruptExitStatus();
  }
  // kErrQuietExit gives status 1 and prints nothing more. Any other error gives nullopt, so the
  // parser prints its usual error line.
  if (core::is(error, commands::kErrQuietExit)) return cli::kExitError;
  return std::nullopt;
}

// Function-local statics are built once, in this order: app must exist before tree takes pointers
// into it, and all three live until the program ends. The records are bound to a default-built
// Env.
const cli::Node& commandTree() {
  static const commands::Env env;
  static App app(env);
  static const Node tree = app.tree();
  return tree;
}

// A new App per call, so no record keeps fields set by an earlier parse. The tree points into app,
// which outlives the execute call.
int runProgram(const std::vector<std::string>& args, const commands::Env& env) {
  App app(env);
  Node tree = app.tree();
  return cli::execute(tree, args, programOptions(), *env.out, *env.err);
}

}  // namespace vr::app

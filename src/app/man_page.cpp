/*
 * Assembles the manual page from the command tree's own help texts plus three fixed sections.
 * manPage fills a cli::ManPage with the program name, the version and the description paragraphs,
 * then passes it to cli::manPage together with commandTree(). The sections are fixed text that
 * must stay in step with the code: runFailureStatus gives 130 and 143, and the parser gives 80.
 */
#include "app/man_page.hpp"

#include "app/app.hpp"
#include "cli/man.hpp"
#include "core/version.hpp"

namespace vr::app {

namespace {

// Status 1 covers both a failed command and a quiet exit. Status 80 is for command-line errors,
// when the command's help is printed first.
cli::ManSection exitStatus() {
  return {"EXIT STATUS",
          {
              {"0", "Success, also for --help and --version."},
              {"1",
               "A command failed; its reason is printed on standard error as one line "
               "\"velmor-registry: error: <message>\". auth status and auth logout also exit with 1 "
               "when you are not logged in."},
              {"80",
               "The command line itself is wrong: an unknown flag or command, a missing or unexpected "
               "argument, a flag value of the wrong type, or a shell that completion does not know. The "
               "help of the command is printed first."},
              {"130", "skills sync was stopped by SIGINT (Ctrl-C)."},
              {"143", "skills sync was stopped by SIGTERM."},
          }};
}

// Every path is under the home folder, which env.cpp finds through HOME or the password database.
cli::ManSection files() {
  return {"FILES",
          {
              {"~/.velmor-registry/config.yaml",
               "The configuration (or config.yml), written by configure, which "
               "keeps comments, key order and unknown keys."},
              {"~/.velmor-registry/credentials.json",
               "The tokens (mode 0600) when local.credentials.file_only is true; otherwise they are kept in the "
               "desktop keyring."},
              {"~/.velmor-registry/skills/<mode>/",
               "Personal-scope skills of codex and copilot, linked from ~/.codex/skills/ and ~/.copilot/skills/."},
              {"~/.velmor-registry/trash/", "Entries a sync took out of its skills folder, kept for 30 days."},
              {"~/.velmor-registry/locks/", "Locks that keep two syncs of one folder, or two updates, apart."},
          }};
}

// GITHUB_TOKEN is read by systemEnv; an unset variable there becomes an empty string.
cli::ManSection environment() {
  return {"ENVIRONMENT",
          {
              {"HOME", "The home folder, where the program folder ~/.velmor-registry lives."},
              {"GITHUB_TOKEN", "Sent by update as a bearer token to the GitHub API only, to raise its rate limit."},
              {"DISPLAY, WAYLAND_DISPLAY",
               "When neither is set, auth login prints the verification address instead of opening a browser."},
              {"https_proxy, http_proxy, no_proxy",
               "Proxies for the program's requests; loopback addresses never "
               "use one."},
          }};
}

}  // namespace

// The description paragraphs are plain text; turning them into roff is left to cli::manPage.
std::string manPage() {
  cli::ManPage page{
      .programName = kProgramName,
      .summary = kProgramDescription,
      .version = std::string(core::programVersion()),
      .description =
          {
              "velmor-registry logs you in to the Velmor Registry with the OAuth device flow, keeps the tokens in "
              "the desktop keyring (or a private file), mirrors the skills you may read into the folder where "
              "Claude Code, Codex or GitHub Copilot look for skills, in a project or in your personal scope, edits "
              "its YAML configuration without losing comments, updates itself from GitHub releases and prints "
              "shell completions.",
              "Results go to standard output; warnings, notices and errors to standard error. Every command takes "
              "-h (--help); -v (--version) prints the version and works alone or after any command.",
          },
      .sections = {exitStatus(), files(), environment()},
  };
  // commandTree() is the same static tree that help uses, so the page and the help cannot differ
  // in names, flags or allowed values.
  return cli::manPage(commandTree(), page);
}

}  // namespace vr::app

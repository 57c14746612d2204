// The environment every command runs in: what it reads from and writes to,
// and the collaborators that reach outside the process. The entry point builds
// the real one once (app/env.cpp) and hands it to every command record; tests
// build their own, so a whole command runs in-process against test streams,
// folders and servers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "auth/clock.hpp"
#include "cfg/config.hpp"
#include "core/error.hpp"
#include "core/input.hpp"
#include "core/output.hpp"
#include "net/http.hpp"
#include "skills/setup.hpp"
#include "update/fetch.hpp"

namespace vr::commands {

// A run() failing with this identity ends the program with status 1 and
// prints nothing more: what had to be said is already on standard output
// (`auth status` and `auth logout` when not logged in).
inline const core::ErrorId kErrQuietExit{"exit status 1"};

struct Env {
  // Standard streams. Every byte a command prints goes to `out` or `err`.
  core::Output* out = nullptr;
  core::Output* err = nullptr;
  core::Input* in = nullptr;
  // Writes a whole document to standard output and says why it could not
  // (`completion`); empty: written to `out`.
  std::function<core::Status(std::string_view)> writeOut;

  // The user's home folder; the program folder (configuration, credentials,
  // personal-scope skills, locks) is cfg::programDir(home).
  std::function<core::Result<std::string>()> homeDir;
  // The running executable, links resolved (`update` replaces it).
  std::function<core::Result<std::string>()> executablePath;

  // Reads the configuration of a program folder.
  cfg::ConfigLoadFunc loadConfig;
  // The HTTP client every request goes through; asked for only by commands
  // that go online, so the others never set libcurl up.
  std::function<net::HttpClient&()> http;
  // Wall clock, monotonic clock and sleep (the device flow polls with them).
  auth::Clock clock;
  // Whether standard input / standard error is an interactive terminal.
  std::function<bool()> stdinIsTerminal;
  std::function<bool()> stderrIsTerminal;
  // Opens a URL in the user's browser.
  std::function<core::Status(const std::string&)> openBrowser;
  // Builds the token provider of a sync.
  skills::TokenProviderFactory newTokenProvider;
  // The bearer token `update` sends to the GitHub API (GITHUB_TOKEN), read
  // when the command is set up; empty text or no function: anonymous.
  std::function<std::string()> githubToken;
  // How `update` fetches from GitHub; null: a libcurl fetcher of its own.
  std::shared_ptr<update::Fetcher> releaseFetcher;
  // The root below which `update` reads dpkg's database (var/lib/dpkg/info)
  // and the paths it lists, as `dpkg --root` does: it never replaces a file
  // that a Debian package installed. Tests point it at a throwaway root.
  std::string dpkgRoot = "/";

  // Writes `data` through writeOut, or to `out` when it is not set.
  core::Status writeStdout(std::string_view data) const;
};

// The home folder of `env`, or "could not locate user home directory: %s".
core::Result<std::string> requireHome(const Env& env);
// What the commands' beforeReset hooks do: requireHome into `home`.
core::Status lookUpHome(const Env& env, std::string& home);

}  // namespace vr::commands

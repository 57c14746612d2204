/*
 * Wires the real program environment. The stream objects are process-wide and built on first use.
 * The commands::Env holds callbacks into the platform layer, the configuration loader, the shared
 * HTTP client and the Registry token provider. Standard error and standard input are given a
 * pointer to standard output, which ties them to it.
 */
#include "app/env.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/browser.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"
#ifdef _WIN32
#include "platform/win/text.hpp"
#endif

namespace vr::app {

#ifdef _WIN32
// On a console the text goes out as UTF-16 (WriteConsoleW); redirected, as
// the UTF-8 bytes, with "\n" kept (platform/win/text.hpp).
core::Output& standardOutput() {
  static const std::unique_ptr<core::Output> out =
      platform::win::makeStandardOutput(platform::win::StandardStream::Output);
  return *out;
}

core::Output& standardError() {
  // standardOutput() is called in the initializer, so output finishes construction first and, as a
  // function-local static, is destroyed after error.
  static const std::unique_ptr<core::Output> err =
      platform::win::makeStandardOutput(platform::win::StandardStream::Error, &standardOutput());
  return *err;
}
#else
core::Output& standardOutput() {
  static core::FileOutput out(stdout);
  return out;
}

core::Output& standardError() {
  static core::FileOutput err(stderr, &standardOutput());
  return err;
}
#endif

core::Input& standardInput() {
  static core::FileInput in(stdin, &standardOutput());
  return in;
}

commands::Env systemEnv() {
  commands::Env env;
  env.out = &standardOutput();
  env.err = &standardError();
  env.in = &standardInput();
#ifndef _WIN32
  // On Windows the completion script goes through standardOutput(), which
  // knows a console from a file.
  env.writeOut = [](std::string_view data) {
    // Writes to descriptor 1 directly instead of through standardOutput()'s stream; "/dev/stdout"
    // is the name handed to writeAll.
    constexpr int kStandardOutput = 1;
    return platform::writeAll(kStandardOutput, data, "/dev/stdout");
  };
#endif
  env.homeDir = [] { return platform::homeDir(); };
  env.executablePath = [] { return platform::executablePath(); };
  env.loadConfig = cfg::load;
  env.http = []() -> net::HttpClient& { return net::SharedClient::instance(); };
  env.clock = auth::Clock::system();
  env.stdinIsTerminal = platform::stdinIsTerminal;
  env.stderrIsTerminal = platform::stderrIsTerminal;
  env.openBrowser = platform::openBrowser;
  env.newTokenProvider = skills::makeRegistryTokenProvider;
  // An unset GITHUB_TOKEN comes back as an empty string.
  env.githubToken = [] { return std::string(platform::environmentVariable("GITHUB_TOKEN").value_or("")); };
  return env;
}

}  // namespace vr::app

#include "app/env.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/browser.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"

namespace vr::app {

core::Output& standardOutput() {
  static core::FileOutput out(stdout);
  return out;
}

core::Output& standardError() {
  static core::FileOutput err(stderr, &standardOutput());
  return err;
}

core::Input& standardInput() {
  static core::FileInput in(stdin, &standardOutput());
  return in;
}

commands::Env systemEnv() {
  commands::Env env;
  env.out = &standardOutput();
  env.err = &standardError();
  env.in = &standardInput();
  env.writeOut = [](std::string_view data) {
    constexpr int kStandardOutput = 1;
    return platform::writeAll(kStandardOutput, data, "/dev/stdout");
  };
  env.homeDir = [] { return platform::homeDir(); };
  env.executablePath = [] { return platform::executablePath(); };
  env.loadConfig = cfg::load;
  env.http = []() -> net::HttpClient& { return net::SharedClient::instance(); };
  env.clock = auth::Clock::system();
  env.stdinIsTerminal = platform::stdinIsTerminal;
  env.stderrIsTerminal = platform::stderrIsTerminal;
  env.openBrowser = platform::openBrowser;
  env.newTokenProvider = skills::makeRegistryTokenProvider;
  env.githubToken = [] { return std::string(platform::environmentVariable("GITHUB_TOKEN").value_or("")); };
  return env;
}

}  // namespace vr::app

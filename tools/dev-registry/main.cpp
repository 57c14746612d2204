// dev-registry: a local stand-in for the Registry (device authorization, token
// refresh, skills list and content from a fixtures folder), for tests,
// benchmarks and the demo. See docs/dev-registry.md.
#include <fcntl.h>
#include <httplib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "registry.hpp"

namespace {

// Printed to stdout for --help and to stderr after an argument error. The second form only writes
// fixtures and starts no server.
const char* kUsage =
    "usage: dev-registry --fixtures DIR [--port N] [--static-token TOKEN] [--knobs JSON]\n"
    "                    [--latency-ms N] [--pending N] [--interval N] [--preload] [--verbose]\n"
    "                    [--trace FILE]\n"
    "       dev-registry --generate DIR --count N\n";

// Accepts the string only when strtol consumed all of it, so "12x" and an empty string fail while
// "42" gives 42.
bool toInt(const std::string& s, long& out) {
  char* end = nullptr;
  out = std::strtol(s.c_str(), &end, 10);
  return !s.empty() && end && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  devreg::Options opts;
  long port = 0;
  long count = 0;
  std::string generateDir;
  bool preload = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argv entry and advances i past it, so the loop does not read the value as a
    // flag. A flag given last with no value exits with status 2.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        std::cerr << "dev-registry: " << a << " needs a value\n" << kUsage;
        std::exit(2);
      }
      out = argv[++i];
    };
    auto number = [&](long& out) {
      std::string v;
      value(v);
      if (!toInt(v, out)) {
        std::cerr << "dev-registry: " << a << " needs a number, got " << v << "\n";
        std::exit(2);
      }
    };
    // The shortcut flags write into the same knobs object that --knobs fills, so whichever of
    // "--latency-ms 50" and "--knobs {\"latency_ms\":10}" comes later wins.
    auto numberKnob = [&](const char* knob) {
      long n = 0;
      number(n);
      opts.knobs[knob] = n;
    };
    if (a == "--port") {
      number(port);
    } else if (a == "--fixtures") {
      value(opts.fixturesDir);
    } else if (a == "--static-token") {
      value(opts.staticToken);
    } else if (a == "--knobs") {
      std::string text;
      value(text);
      auto j = nlohmann::json::parse(text, nullptr, false);
      if (j.is_discarded() || !j.is_object()) {
        std::cerr << "dev-registry: --knobs needs a JSON object\n";
        return 2;
      }
      // Each member replaces a knob of the same name; knobs set by earlier flags under other names
      // stay.
      for (const auto& [k, v] : j.items()) opts.knobs[k] = v;
    } else if (a == "--latency-ms") {
      numberKnob("latency_ms");
    } else if (a == "--pending") {
      numberKnob("pending");
    } else if (a == "--interval") {
      numberKnob("interval");
    } else if (a == "--preload") {
      preload = true;
    } else if (a == "--verbose") {
      opts.verbose = true;
    } else if (a == "--trace") {
      std::string path;
      value(path);
      // Append mode lets several runs share one trace file, and O_CLOEXEC keeps the descriptor out
      // of any child process. The descriptor stays open for the life of the process.
      opts.traceFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (opts.traceFd < 0) {
        std::cerr << "dev-registry: cannot open " << path << ": " << std::strerror(errno) << "\n";
        return 1;
      }
    } else if (a == "--generate") {
      value(generateDir);
    } else if (a == "--count") {
      number(count);
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "dev-registry: unknown argument " << a << "\n" << kUsage;
      return 2;
    }
  }

  // --generate takes precedence: the server flags are ignored and the process exits after writing.
  // Without --count, count stays 0 and nothing is written.
  if (!generateDir.empty()) {
    std::string err = devreg::generateFixtures(generateDir, static_cast<int>(count));
    if (!err.empty()) {
      std::cerr << "dev-registry: " << err << "\n";
      return 1;
    }
    std::cout << "wrote " << count << " skills to " << generateDir << "\n";
    return 0;
  }
  if (opts.fixturesDir.empty()) {
    std::cerr << "dev-registry: --fixtures is required\n" << kUsage;
    return 2;
  }

  devreg::Registry registry(opts);
  if (preload) {
    // Without --preload, the same fixture errors surface per request as 500 answers instead of
    // stopping startup.
    if (std::string err = registry.preload(); !err.empty()) {
      std::cerr << "dev-registry: " << err << "\n";
      return 1;
    }
  }
  httplib::Server svr;
  // Enough workers for five concurrent sync requests with latency, plus
  // kept-alive connections and the control API.
  svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
  svr.set_keep_alive_max_count(1000);
  svr.set_tcp_nodelay(true);
  registry.mount(svr);

  // Port 0 asks the system for a free port. bind_to_any_port returns a negative number on failure,
  // which the check below treats like a failed fixed bind.
  int bound = static_cast<int>(port);
  if (port == 0)
    bound = svr.bind_to_any_port("127.0.0.1");
  else if (!svr.bind_to_port("127.0.0.1", bound))
    bound = -1;
  if (bound <= 0) {
    std::cerr << "dev-registry: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  // Flushed at once because stdout may be a fully buffered pipe, and a caller waiting for this
  // line learns the chosen port from it.
  std::printf("listening on http://127.0.0.1:%d\n", bound);
  std::fflush(stdout);

  // SIGTERM and SIGINT keep their default action: the process simply ends.
  std::signal(SIGPIPE, SIG_IGN);
  // Blocks, serving on the pool, until the server stops or fails; the result becomes the exit
  // status.
  return svr.listen_after_bind() ? 0 : 1;
}

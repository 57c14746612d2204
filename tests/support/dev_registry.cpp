#include "support/dev_registry.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vr::test {

namespace {

// VR_DEV_REGISTRY_PATH is a build-time macro; when it is empty, the constructor throws before
// forking.
std::string devRegistryPath() { return VR_DEV_REGISTRY_PATH; }

// A 5 s connect time-out and a 10 s read time-out make a hung registry fail the test instead of
// blocking it.
httplib::Client client(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(5);
  c.set_read_timeout(10);
  return c;
}

// Any method other than "GET" is sent as a POST with a JSON content type. The 200 body is parsed
// as JSON, so a non-JSON answer throws from the parser. resetStats and revokeTokens discard the
// parsed value.
nlohmann::json call(int port, const std::string& method, const std::string& path, const std::string& body = "") {
  auto c = client(port);
  auto res = method == "GET" ? c.Get(path) : c.Post(path, body, "application/json");
  if (!res) throw std::runtime_error("dev registry control request failed: " + path);
  if (res->status != 200)
    throw std::runtime_error("dev registry answered " + std::to_string(res->status) + " to " + path);
  return nlohmann::json::parse(res->body);
}

}  // namespace

DevRegistry::DevRegistry(const std::string& fixturesDir, const nlohmann::json& knobs, const std::string& staticToken,
                         const std::vector<std::string>& extraArgs) {
  std::string bin = devRegistryPath();
  if (bin.empty()) throw std::runtime_error("the dev-registry target is not part of this build");
  // The knobs travel as one compact JSON argument, e.g. {"a":1} becomes the single argv entry
  // after --knobs.
  std::vector<std::string> args = {bin, "--fixtures", fixturesDir, "--knobs", knobs.dump()};
  if (!staticToken.empty()) {
    args.push_back("--static-token");
    args.push_back(staticToken);
  }
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  // The char pointers point into `args`, which must stay alive until execv; data() gives the
  // writable char* that execv's signature asks for.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the exec'd program. dup2 below gives the child a copy on
  // fd 1 without that flag, so only standard output carries the pipe across exec.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // This is recorded before fork so the child can detect a parent that died before
  // PR_SET_PDEATHSIG took effect.
  pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The registry must not outlive a test program that dies.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent exited between fork and prctl, the death signal would never come, so the child
    // quits by itself.
    if (::getppid() != parent) _exit(1);
    ::dup2(out[1], 1);
    ::execv(argv[0], argv.data());
    // This is reached only when execv failed; _exit skips atexit handlers and stdio buffers copied
    // from the test process.
    _exit(127);
  }
  ::close(out[1]);

  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Reading stops at the first newline, or early on time-out, poll failure, EOF (the child exited)
  // or a read error. Any partial text is kept for the error message.
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    // The remaining budget is recomputed on every pass, so the whole wait is bounded by the single
    // 15-second deadline.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  const std::string prefix = "listening on http://127.0.0.1:";
  // Any other output means the registry is unusable. The destructor will not run after a throwing
  // constructor, so the child is killed and reaped here.
  if (!line.starts_with(prefix)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("dev registry did not start: " + line);
  }
  port_ = std::stoi(line.substr(prefix.size()));
  url_ = "http://127.0.0.1:" + std::to_string(port_);
}

// SIGKILL ends the child at once; waitpid reaps it so no zombie remains.
DevRegistry::~DevRegistry() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

nlohmann::json DevRegistry::setKnobs(const nlohmann::json& patch) const {
  return call(port_, "POST", "/_dev/knobs", patch.dump());
}

nlohmann::json DevRegistry::stats() const { return call(port_, "GET", "/_dev/stats"); }

void DevRegistry::resetStats() const { call(port_, "POST", "/_dev/stats/reset"); }

std::vector<std::string> DevRegistry::issuedTokens() const {
  // The reply must carry an "all" array of strings; a missing or mistyped member throws from
  // nlohmann::json.
  return call(port_, "GET", "/_dev/tokens")["all"].get<std::vector<std::string>>();
}

void DevRegistry::revokeTokens() const { call(port_, "POST", "/_dev/revoke"); }

// VR_SOURCE_DIR is a build-time macro naming the source tree root.
std::string DevRegistry::sampleFixtures() { return std::string(VR_SOURCE_DIR) + "/tools/dev-registry/fixtures/sample"; }

std::string writeSkillFixture(const std::string& fixturesDir, const SkillFixture& skill) {
  namespace fs = std::filesystem;
  std::string folder = skill.folder;
  // Without an explicit folder, each id character other than letters, digits, '-', '.' and '_'
  // becomes '_', e.g. "a/b c" gives "a_b_c".
  if (folder.empty()) {
    for (char c : skill.id)
      folder += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_') ? c : '_';
    // An empty result, "." or ".." would not name a folder of its own, so it gets a prefix: ""
    // becomes "skill_" and ".." becomes "skill_..".
    if (folder.empty() || folder == "." || folder == "..") folder = "skill_" + folder;
  }
  fs::path dir = fs::path(fixturesDir) / folder;
  // Removing the folder first makes the call replace an earlier fixture entirely, so stale files
  // do not survive.
  fs::remove_all(dir);
  fs::create_directories(dir);
  nlohmann::json meta = {{"id", skill.id},
                         {"name", skill.name},
                         {"version", skill.version},
                         {"createdByRegistry", skill.createdByRegistry},
                         {"description", skill.description}};
  // The extraMeta members are merged after the standard ones, so they win on a clash.
  if (skill.extraMeta.is_object())
    for (const auto& [k, v] : skill.extraMeta.items()) meta[k] = v;
  // Each temporary ofstream flushes and closes at the end of its statement, so every file is
  // complete before the function returns.
  std::ofstream(dir / "meta.json") << meta.dump(2);
  std::ofstream(dir / "body.md", std::ios::binary) << skill.body;
  for (const auto& f : skill.files) {
    fs::path p = dir / "files" / f.relativePath;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << f.data;
    // perm_options::replace sets exactly rwxr-xr-x instead of adding bits to the created file's
    // mode.
    if (f.executable) fs::permissions(p, fs::perms(0755), fs::perm_options::replace);
  }
  return dir.string();
}

}  // namespace vr::test

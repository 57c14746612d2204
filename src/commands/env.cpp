#include "commands/env.hpp"

#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"

namespace vr::commands {

core::Status Env::writeStdout(std::string_view data) const {
  if (writeOut) return writeOut(data);
  out->write(data);
  out->flush();
  if (out->failed()) return core::fail(core::Error("write /dev/stdout: stream failed"));
  return {};
}

std::string programDir(const std::string& home) { return platform::joinPath(home, ".velmor-registry"); }

core::Result<std::string> requireHome(const Env& env) {
  auto home = env.homeDir();
  if (!home) return core::fail(core::errorf("could not locate user home directory: {}", home.error()));
  return home;
}

}  // namespace vr::commands

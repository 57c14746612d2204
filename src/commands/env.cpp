/*
 * Writes documents to standard output and resolves the home folder, with the shared error prefix
 * used by the commands' beforeReset hooks.
 */
#include "commands/env.hpp"

#include <utility>

#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"

namespace vr::commands {

core::Status Env::writeStdout(std::string_view data) const {
  // A set writeOut bypasses out entirely. Otherwise the flush comes before the failed() check, so
  // buffered bytes are included.
  if (writeOut) return writeOut(data);
  out->write(data);
  out->flush();
  if (out->failed()) return core::fail(core::Error("write /dev/stdout: stream failed"));
  return {};
}

core::Result<std::string> requireHome(const Env& env) {
  auto home = env.homeDir();
  if (!home) return core::fail(core::errorf("could not locate user home directory: {}", home.error()));
  return home;
}

core::Status lookUpHome(const Env& env, std::string& home) {
  auto found = requireHome(env);
  if (!found) return core::fail(found.error());
  home = std::move(*found);
  return {};
}

}  // namespace vr::commands

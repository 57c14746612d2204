// The configuration editor: a config.yaml text is read, one value set and
// the file written; what was written reads back, the value read is the value
// set, and writing the file read back again changes no byte.
//
// Input: the file text, then NUL-separated fields: keys (up to four) and the
// value last. Without keys the value goes to registry.base_url.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cfg/config.hpp"
#include "cfg/config_editor.hpp"
#include "core/strings.hpp"
#include "platform/file.hpp"
#include "targets/target.hpp"

namespace {

// One folder per process for the file the editor works on, removed at exit.
// The name is kept on the heap and never freed: the exit handler runs after
// the destructors of statics made before it was registered.
const std::string& workDir() {
  static const std::string* const dir = [] {
    auto made = vr::platform::createTempDir(std::filesystem::temp_directory_path().string(), "vr-fuzz-config-*");
    if (!made) std::abort();
    auto* name = new std::string(*made);
    std::atexit([] { (void)vr::platform::removeAll(workDir()); });
    return name;
  }();
  return *dir;
}

std::string readBack(const std::string& path) {
  auto text = vr::platform::readFile(path, vr::cfg::kMaxConfigBytes);
  return text ? *text : std::string();
}

}  // namespace

VR_FUZZ_TARGET(config_edit) {
  auto parts = vr::fuzz::fields(data, size);
  std::vector<std::string> keys{"registry", "base_url"};
  std::string value = "https://registry.example.com";
  if (parts.size() >= 2) value = std::string(parts.back());
  if (parts.size() >= 3)
    keys.assign(parts.begin() + 1, parts.begin() + static_cast<long>(std::min<size_t>(parts.size() - 1, 5)));

  const std::string& dir = workDir();
  const std::string path = dir + "/config.yaml";
  (void)vr::platform::removeFile(dir + "/config.yml");
  if (!vr::platform::writeFile(path, parts.front(), 0600)) std::abort();

  auto editor = vr::cfg::makeConfigReadWriter(dir);
  if (!editor) return 0;  // not YAML: refused before anything is edited
  editor->set(keys, value);
  if (auto st = editor->write(); !st) {
    VR_FUZZ_CHECK(st.error().message().starts_with("failed to marshal config file contents"),
                  fmt::format("write failed other than by refusing the text: {}", st.error().message()));
    VR_FUZZ_CHECK(readBack(path) == parts.front(), "a refused write changed the file");
    return 0;
  }
  const std::string written = readBack(path);
  auto reread = vr::cfg::makeConfigReadWriter(dir);
  VR_FUZZ_CHECK(reread.has_value(), fmt::format("written file does not read back: {}\n{}",
                                                reread ? "" : reread.error().message(), written));
  VR_FUZZ_CHECK(reread->get(keys) == value, fmt::format("set {}, read {} from\n{}", vr::core::quote(value),
                                                        vr::core::quote(reread->get(keys)), written));

  auto st = reread->write();
  VR_FUZZ_CHECK(st.has_value(), fmt::format("rewriting a written file fails: {}", st ? "" : st.error().message()));
  VR_FUZZ_CHECK(readBack(path) == written,
                fmt::format("rewrite changed the file:\n{}\n---\n{}", written, readBack(path)));
  return 0;
}

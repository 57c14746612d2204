// config.yaml text through parsing and validation: any text loads or is
// refused with a message naming the file; a loaded configuration obeys every
// rule, and loading is deterministic.
#include "cfg/config.hpp"
#include "core/strings.hpp"
#include "targets/target.hpp"

#include <fmt/format.h>

#include <set>

VR_FUZZ_TARGET(config_load) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The path has a space in it, and it must appear verbatim in every refusal message.
  const std::string path = "registry dir/config.yaml";
  auto cfg = vr::cfg::parseConfig(text, path);
  // The same text and path are parsed a second time; any difference in success, in the error
  // message or in the loaded values fails the target.
  auto again = vr::cfg::parseConfig(text, path);
  VR_FUZZ_CHECK(cfg.has_value() == again.has_value(), "loading the same text twice differs");
  if (!cfg) {
    VR_FUZZ_CHECK(cfg.error().message() == again.error().message(), "two loads fail differently");
    VR_FUZZ_CHECK(cfg.error().message().find(path) != std::string::npos,
                  fmt::format("error does not name the file: {}", cfg.error().message()));
    return 0;
  }
  const auto& c = *cfg;
  VR_FUZZ_CHECK(vr::cfg::validateBaseUrl(c.registry.baseUrl.text()).has_value(), "loaded base_url is invalid");
  VR_FUZZ_CHECK(vr::cfg::validateBaseUrl(c.registry.authBaseUrl.text()).has_value(), "loaded auth_base_url is invalid");
  // A set mode must survive modeText followed by parseSkillsMode unchanged; an unset mode passes.
  VR_FUZZ_CHECK(
      !c.local.skills.mode || vr::cfg::parseSkillsMode(vr::cfg::modeText(*c.local.skills.mode)) == c.local.skills.mode,
      "loaded mode is not a mode");
  // A false `second` from insert means the id was already seen, that is, a duplicate.
  std::set<std::string> seen;
  for (const auto& id : c.local.skills.skipIds) {
    VR_FUZZ_CHECK(!id.empty(), "empty skip id");
    VR_FUZZ_CHECK(vr::core::trimSpace(id) == id, "untrimmed skip id");
    VR_FUZZ_CHECK(seen.insert(id).second, "duplicate skip id");
  }
  // The two loads are compared field by field over the fields checked here, not as whole
  // configurations.
  VR_FUZZ_CHECK(
      c.registry.baseUrl == again->registry.baseUrl && c.registry.authBaseUrl == again->registry.authBaseUrl &&
          c.local.skills.skipIds == again->local.skills.skipIds && c.local.skills.mode == again->local.skills.mode &&
          c.local.skills.link.override == again->local.skills.link.override &&
          c.local.credentials.fileOnly == again->local.credentials.fileOnly,
      "loading the same text twice gives different values");
  return 0;
}

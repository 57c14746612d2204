// The YAML reader and writer.
//
// Any input must read or fail cleanly; whatever reads must write, and the
// text written must read back to the same values. The first byte picks
// whether comments are kept.
#include <string_view>

#include <fmt/format.h>

#include "targets/target.hpp"
#include "yaml/node.hpp"

VR_FUZZ_TARGET(yaml) {
  if (size == 0) return 0;
  vr::yaml::ParseOptions opts;
  opts.keepComments = (data[0] & 1) != 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto doc = vr::yaml::parse(text, opts);
  if (!doc) return 0;
  auto value = vr::yaml::toJson(*doc, 10000);
  auto out = vr::yaml::emit(*doc);
  VR_FUZZ_CHECK(out.has_value(), fmt::format("a document read does not write: {}", out ? "" : out.error().message()));
  auto again = vr::yaml::parse(*out, opts);
  VR_FUZZ_CHECK(again.has_value(),
                fmt::format("written text does not read back: {}\n{}", again ? "" : again.error().message(), *out));
  auto valueAgain = vr::yaml::toJson(*again, 10000);
  VR_FUZZ_CHECK(value.has_value() == valueAgain.has_value(), "values convert on one side only");
  if (value) {
    auto dump = [](const nlohmann::ordered_json& j) {
      return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    };
    VR_FUZZ_CHECK(dump(*value) == dump(*valueAgain),
                  fmt::format("values differ after a round trip:\n{}\n{}", dump(*value), dump(*valueAgain)));
  }
  return 0;
}

// libFuzzer target for the YAML reader and writer.
//
// Any input must read or fail cleanly; whatever reads must write, and the
// text written must read back to the same values. The first byte picks
// whether comments are kept.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "yaml/node.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  vr::yaml::ParseOptions opts;
  opts.keepComments = (data[0] & 1) != 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto doc = vr::yaml::parse(text, opts);
  if (!doc) return 0;
  auto value = vr::yaml::toJson(*doc, 10000);
  auto out = vr::yaml::emit(*doc);
  if (!out) __builtin_trap();
  auto again = vr::yaml::parse(*out, opts);
  if (!again) __builtin_trap();
  auto valueAgain = vr::yaml::toJson(*again, 10000);
  if (value.has_value() != valueAgain.has_value()) __builtin_trap();
  if (value && value->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) !=
                   valueAgain->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) {
    __builtin_trap();
  }
  return 0;
}

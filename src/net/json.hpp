// Reading JSON answers.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace vr::net {

// Parses the first JSON value of `text` and stops there: whatever follows the
// value (more values, garbage) is not examined. Numbers keep their JSON kind
// (integer or floating point), object members their order (a repeated member
// keeps its first place and its last value). Bytes that are not valid UTF-8
// are read as U+FFFD, one per byte, as lenient JSON readers do. Fails on empty
// text and invalid JSON, with the reader's message without its
// "[json.exception...]" prefix.
core::Result<nlohmann::ordered_json> parseFirstValue(std::string_view text);

}  // namespace vr::net

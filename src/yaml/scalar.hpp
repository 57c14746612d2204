// Scalar typing helpers shared by the reader, toJson and the writer.
#pragma once

#include <string_view>

#include "yaml/node.hpp"

namespace vr::yaml {

// The YAML 1.2 core schema forms of an untagged plain scalar.
bool isCoreNull(std::string_view s);   // "", ~, null, Null, NULL
bool isCoreBool(std::string_view s);   // true/True/TRUE, false/False/FALSE
bool isCoreInt(std::string_view s);    // [-+]?[0-9]+, 0o[0-7]+, 0x[0-9a-fA-F]+
bool isCoreFloat(std::string_view s);  // decimals with optional exponent, .inf, .nan forms

// Type of an untagged plain scalar with this text.
ScalarType resolvePlain(std::string_view s);

// JSON value of one scalar node, typed by resolveScalar. A tagged scalar whose
// text does not fit its tag ("!!int abc") is an error.
core::Result<nlohmann::ordered_json> scalarValue(const Node& scalar);

}  // namespace vr::yaml

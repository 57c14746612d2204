// Comparing two node trees in tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "yaml/node.hpp"

namespace yamltest {

using vr::yaml::Kind;
using vr::yaml::Node;

// "!!str" and no tag mean the same for a scalar read as a string.
inline std::string effectiveTag(const Node& n) {
  if (n.kind == Kind::Scalar && n.tag == "!!str") return "";
  if (n.kind == Kind::Mapping && n.tag == "!!map") return "";
  if (n.kind == Kind::Sequence && n.tag == "!!seq") return "";
  return n.tag;
}

// Whether a plain scalar over several lines may come back in another style
// (the writer does not fold plain text), and a quoted or block scalar in
// double quotes (its fallback for text the style cannot hold, such as line
// breaks in single quotes or U+2028 in a block).
enum class Lenient { None, Fallbacks };

// Same shape, values, styles, tags, anchors and key order; positions and
// comments aside.
inline testing::AssertionResult sameTree(const Node& a, const Node& b, const std::string& path = "$",
                                         Lenient lenient = Lenient::None) {
  if (a.kind != b.kind) return testing::AssertionFailure() << path << ": kind differs";
  if (a.value != b.value) {
    return testing::AssertionFailure() << path << ": value \"" << a.value << "\" vs \"" << b.value << "\"";
  }
  // A plain scalar tagged !!str whose text would read as another type is
  // written quoted instead of tagged.
  bool quotedForStrTag = a.kind == Kind::Scalar && a.tag == "!!str" && a.style == vr::yaml::Style::Default &&
                         (b.style == vr::yaml::Style::SingleQuoted || b.style == vr::yaml::Style::DoubleQuoted);
  bool fallback = lenient == Lenient::Fallbacks && a.kind == Kind::Scalar &&
                  ((a.style == vr::yaml::Style::Default && a.value.find('\n') != std::string::npos) ||
                   (a.style != vr::yaml::Style::Default && b.style == vr::yaml::Style::DoubleQuoted));
  if (a.style != b.style && !quotedForStrTag && !fallback) {
    return testing::AssertionFailure() << path << ": style " << int(a.style) << " vs " << int(b.style);
  }
  if (effectiveTag(a) != effectiveTag(b)) {
    return testing::AssertionFailure() << path << ": tag " << a.tag << " vs " << b.tag;
  }
  if (a.anchor != b.anchor) return testing::AssertionFailure() << path << ": anchor differs";
  if (a.kind == Kind::Scalar && vr::yaml::resolveScalar(a) != vr::yaml::resolveScalar(b)) {
    return testing::AssertionFailure() << path << ": type differs";
  }
  if (a.children.size() != b.children.size()) {
    return testing::AssertionFailure() << path << ": " << a.children.size() << " vs " << b.children.size()
                                       << " children";
  }
  for (size_t i = 0; i < a.children.size(); ++i) {
    std::string sub =
        path + "/" + (a.kind == Kind::Mapping && i % 2 == 1 ? a.children[i - 1].value : std::to_string(i));
    auto r = sameTree(a.children[i], b.children[i], sub, lenient);
    if (!r) return r;
  }
  return testing::AssertionSuccess();
}

}  // namespace yamltest

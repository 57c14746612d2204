// Reading configuration values out of a YAML node tree: case-insensitive
// keys, aliases, and the lenient conversions between scalars.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "yaml/node.hpp"

namespace vr::cfg {

// The anchors of one document, to resolve aliases.
class Anchors {
 public:
  Anchors() = default;
  explicit Anchors(const yaml::Node& root);
  // For an alias, the last node before it that defines its anchor (nullptr
  // when there is none); any other node is returned as is.
  const yaml::Node* resolve(const yaml::Node& node) const;

 private:
  struct Entry {
    std::string name;
    size_t offset;
    const yaml::Node* node;
  };
  std::vector<Entry> entries_;  // in document order
};

// Key text folded to lower case (Unicode simple lower-casing, as Go's
// strings.ToLower does for the names we look up).
std::string foldKey(std::string_view key);

// One or more mappings that read as one: the values of keys that fold to the
// same name are all visible, later ones winning.
struct MapView {
  std::vector<const yaml::Node*> maps;
};

// The values (aliases resolved, unresolvable aliases skipped) of every pair
// whose scalar key folds to `name`, in document order. Non-scalar keys never
// match.
std::vector<const yaml::Node*> valuesOf(const MapView& view, std::string_view name, const Anchors& anchors);

// True for a null scalar: plain empty text, "~", "null", "Null", "NULL", or a
// !!null tag.
bool isNull(const yaml::Node& node);

// True for a YAML boolean: the plain words true, True, TRUE, false, False,
// FALSE, or a scalar tagged !!bool. Quoted text, numbers and yes are not.
bool isYamlBool(const yaml::Node& node);

// The nested mapping named `name` in `view`: the last non-null value decides.
// No value, or only nulls: an empty view (the key counts as absent). A last
// value that is a mapping: every mapping value, merged. Anything else: an
// error "<keyPath>: expected a mapping, got ...".
core::Result<MapView> mappingValue(const std::vector<const yaml::Node*>& values, std::string_view keyPath);

// Text of a value where text is expected: text, numbers and booleans as
// written; null (or no value) gives nullopt; a mapping or sequence is an
// error "<keyPath>: expected a text value, got a mapping".
core::Result<std::optional<std::string>> textValue(const yaml::Node* node, std::string_view keyPath);

// A yes/no value: booleans; text read with the words 1 t T TRUE true True /
// 0 f F FALSE false False (empty text is no); numbers are yes when not zero;
// null or no value is nullopt; anything else is an error.
core::Result<std::optional<bool>> yesNoValue(const yaml::Node* node, std::string_view keyPath);

// A list of texts: a sequence of scalars (numbers and booleans as written,
// null elements as empty text); a single text split at every "," (empty text
// gives an empty list); another single scalar as a one-element list; null or
// no value gives an empty list; mappings (or non-scalar elements) are errors.
core::Result<std::vector<std::string>> listValue(const yaml::Node* node, std::string_view keyPath,
                                                 const Anchors& anchors);

// Go's strconv.ParseBool words; nullopt for anything else.
std::optional<bool> parseBoolWord(std::string_view s);

}  // namespace vr::cfg

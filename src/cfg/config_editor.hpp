// Editing the configuration file in place: values are read and set on the
// YAML node tree, so comments, key order, quoting and keys this program does
// not know survive a rewrite.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "yaml/node.hpp"

namespace vr::cfg {

class ConfigReadWriter {
 public:
  // The file to edit, chosen by resolveConfigPath.
  const std::string& path() const { return path_; }
  // Whether that file existed when the editor was made (Write does not change it).
  bool existed() const { return existed_; }
  // The document node.
  const yaml::Node& node() const { return node_; }

  // The scalar text at `keys` (outermost first, compared exactly), or empty
  // text: when the file did not exist (even after Set), when a key is missing,
  // when the path goes through a non-mapping, or when the value is not a
  // scalar.
  std::string get(const std::vector<std::string>& keys) const;

  // Stores `value` as a !!str scalar at `keys`, creating !!map mappings on the
  // way (new keys go to the end of their mapping). A non-mapping document
  // content is replaced by an empty mapping; a non-mapping value on the way
  // becomes an empty mapping in place (comments and anchor kept); an existing
  // last value becomes the scalar in place (style and comments kept). An
  // empty path does nothing. Never fails.
  void set(const std::vector<std::string>& keys, std::string_view value);

  // Writes the tree to path() atomically: emitted with four-space indentation,
  // the folder created (0755), a ".config-*.yaml.tmp" file (0600) written,
  // closed and renamed over the target. Any failure removes the temporary
  // file and leaves the old file as it was; text that would not parse back
  // (an alias whose anchor Set dropped) is refused before anything is
  // written. Errors: "failed to marshal config file contents: %s",
  // "failed to create Registry config directory at %s: %s",
  // "failed to create temp file for config write: %s", "failed to write temp
  // config file at %s: %s", "failed to close temp config file at %s: %s",
  // "failed to move temp config file into place at %s: %s".
  core::Status write() const;

  // Replaces the tree with the empty document: a document holding an empty
  // !!map mapping.
  void initializeEmptyDocument();

 private:
  friend core::Result<ConfigReadWriter> makeConfigReadWriter(const std::string& registryDir);
  std::string path_;
  bool existed_ = false;
  yaml::Node node_;
};

// An editor for the configuration file of `registryDir`. A missing file gives
// an empty document (nothing is read). A file without content (empty, or only
// comments and blank lines) gives an empty document whose mapping carries the
// file's comments as its head comment. Errors: "failed to resolve config path:
// %s", "failed to read config file at %s: %s", "failed to parse config file at
// %s: %s" (only the first YAML document is read).
core::Result<ConfigReadWriter> makeConfigReadWriter(const std::string& registryDir);

// The comment text to keep from a file without content: every line (split at
// line feeds) trimmed of white space at both ends, carriage returns included,
// joined again with line feeds; blank lines stay, nothing is added.
std::string commentsFromEmptyDocument(std::string_view raw);

}  // namespace vr::cfg

/*
 * Edits the configuration file as a YAML node tree so that a rewrite keeps what the program does
 * not manage. makeConfigReadWriter resolves the path and either parses the existing file with its
 * comments kept or starts from an empty document holding one mapping. get and set walk that
 * document's first child by exact key text, and set reshapes the tree in place. write emits the
 * tree, parses the emitted text back as a check, and only then replaces the file through a
 * temporary file. The calls go in that order: make, any number of get and set calls, then write.
 */
#include "cfg/config_editor.hpp"

#include <cstdint>

#include "cfg/config.hpp"
#include "core/strings.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file.hpp"
#include "platform/path.hpp"

namespace vr::cfg {

namespace {

// The explicit !!str tag makes the node a string whatever its text looks like, so a value such as
// 42 or true is stored as text.
yaml::Node strScalar(std::string_view text) {
  yaml::Node n;
  n.kind = yaml::Kind::Scalar;
  n.tag = "!!str";
  n.value = std::string(text);
  return n;
}

yaml::Node emptyMapping() {
  yaml::Node n;
  n.kind = yaml::Kind::Mapping;
  n.tag = "!!map";
  return n;
}

// The value node of the first pair whose key text is exactly `key`.
template <class NodeT>
NodeT* findValue(NodeT& mapping, std::string_view key) {
  // Mapping children alternate key, value, key, value; the i + 1 bound stops before a key that has
  // no value. Only scalar keys compared byte for byte match, so an alias used as a key is never
  // found here. The template serves both const get and mutating set.
  if (mapping.kind != yaml::Kind::Mapping) return nullptr;
  for (size_t i = 0; i + 1 < mapping.children.size(); i += 2) {
    const yaml::Node& k = mapping.children[i];
    if (k.kind == yaml::Kind::Scalar && k.value == key) return &mapping.children[i + 1];
  }
  return nullptr;
}

}  // namespace

std::string commentsFromEmptyDocument(std::string_view raw) {
  // Example: " # a\r\n\n# b" splits into " # a\r", "" and "# b", which trim and rejoin to "#
  // a\n\n# b".
  std::vector<std::string> lines = core::split(raw, "\n");
  for (auto& line : lines) line = std::string(core::trimSpace(line));
  return core::joinStrings(lines, "\n");
}

void ConfigReadWriter::initializeEmptyDocument() {
  // The whole previous tree is discarded, including its comments.
  yaml::Node doc;
  doc.kind = yaml::Kind::Document;
  doc.children.push_back(emptyMapping());
  node_ = std::move(doc);
}

core::Result<ConfigReadWriter> makeConfigReadWriter(const std::string& registryDir) {
  auto resolved = resolveConfigPath(registryDir);
  // Only the look-up error is reported; the path that came with it is dropped.
  if (resolved.error) return core::fail(core::errorf("failed to resolve config path: {}", *resolved.error));
  ConfigReadWriter rw;
  rw.path_ = resolved.resolved.path;
  rw.existed_ = resolved.resolved.exists;
  // A missing file is never read, and existed_ stays false, so get keeps returning empty text for
  // values that set adds.
  if (!rw.existed_) {
    rw.initializeEmptyDocument();
    return rw;
  }
  // This uses the same size cap as load, so the editor never opens a file that load would refuse.
  auto raw = platform::readFile(rw.path_, kMaxConfigBytes);
  if (!raw) return core::fail(core::errorf("failed to read config file at {}: {}", rw.path_, raw.error()));
  yaml::ParseOptions opts;
  opts.keepComments = true;
  opts.maxAliasBytes = SIZE_MAX;  // the editor keeps aliases as they are and never expands them
  auto doc = yaml::parse(*raw, opts);
  if (!doc) return core::fail(core::errorf("failed to parse config file at {}: {}", rw.path_, doc.error()));
  rw.node_ = std::move(*doc);
  // A file holding only comments or blank lines parses to a document with no content. Its comments
  // are moved onto the new mapping so that write puts them back.
  if (rw.node_.children.empty()) {
    rw.initializeEmptyDocument();
    rw.node_.children.front().headComment = commentsFromEmptyDocument(*raw);
  }
  return rw;
}

std::string ConfigReadWriter::get(const std::vector<std::string>& keys) const {
  // The document's first child is the root mapping. With an empty key path, the value of that node
  // itself is returned if it is a scalar.
  if (!existed_ || node_.children.empty()) return "";
  const yaml::Node* cur = &node_.children.front();
  for (const auto& key : keys) {
    cur = findValue(*cur, key);
    if (!cur) return "";
  }
  return cur->kind == yaml::Kind::Scalar ? cur->value : "";
}

void ConfigReadWriter::set(const std::vector<std::string>& keys, std::string_view value) {
  if (keys.empty()) return;
  // The walk needs a document whose content is a mapping. Anything else, such as a top-level list,
  // is thrown away in full.
  if (node_.kind != yaml::Kind::Document || node_.children.empty() ||
      node_.children.front().kind != yaml::Kind::Mapping)
    initializeEmptyDocument();
  yaml::Node* cur = &node_.children.front();
  // Every key but the last is a mapping step. Example: keys local, skills, mode on an empty
  // document append local, then skills under it, then mode with the value, giving local: skills:
  // mode: value.
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    yaml::Node* next = findValue(*cur, keys[i]);
    if (!next) {
      cur->children.push_back(strScalar(keys[i]));
      cur->children.push_back(emptyMapping());
      // This pointer into cur's children stays valid because cur gets no further children during
      // the walk.
      next = &cur->children.back();
    } else if (next->kind != yaml::Kind::Mapping) {
      // Anchor and comments are left untouched. The style is reset so that a flow style chosen for
      // the old value does not carry over.
      next->kind = yaml::Kind::Mapping;
      next->tag = "!!map";
      next->value.clear();
      next->children.clear();
      next->style = yaml::Style::Default;
    }
    cur = next;
  }
  if (yaml::Node* last = findValue(*cur, keys.back())) {
    // If this node was an alias or held an anchor that other aliases use, those aliases can be
    // left dangling. The read-back check in write catches that case.
    last->kind = yaml::Kind::Scalar;
    last->tag = "!!str";
    last->value = std::string(value);
    last->children.clear();
    if (last->style == yaml::Style::Flow) last->style = yaml::Style::Default;  // no scalar form of its own
  } else {
    // New keys are appended, so they land at the end of their mapping.
    cur->children.push_back(strScalar(keys.back()));
    cur->children.push_back(strScalar(value));
  }
}

core::Status ConfigReadWriter::write() const {
  yaml::EmitOptions opts;
  opts.indent = 4;
  auto text = yaml::emit(node_, opts);
  if (!text) return core::fail(core::errorf("failed to marshal config file contents: {}", text.error()));
  // Never replace a readable file with one that would not read back (for
  // example an alias left pointing at an anchor that Set dropped).
  yaml::ParseOptions readBack;
  readBack.maxAliasBytes = SIZE_MAX;
  if (auto back = yaml::parse(*text, readBack); !back)
    return core::fail(
        core::errorf("failed to marshal config file contents: the result would not read back: {}", back.error()));

  std::string dir = platform::dirName(path_);
  // The folder is created first so that the first write into a fresh registry folder can place its
  // temporary file there.
  if (auto st = platform::mkdirAll(dir, 0755); !st)
    return core::fail(core::errorf("failed to create Registry config directory at {}: {}", dir, st.error()));
  using platform::ReplaceStep;
  // The callback turns each failed step into its message. Close and SetMode share the close
  // message, and Rename falls out of the switch into the final return.
  return platform::replaceFile(path_, *text, {.pattern = ".config-*.yaml.tmp", .mode = 0600},
                               [&](ReplaceStep step, const std::string& tmp, const core::Error& cause) {
                                 switch (step) {
                                   case ReplaceStep::Create:
                                     return core::errorf("failed to create temp file for config write: {}", cause);
                                   case ReplaceStep::Write:
                                     return core::errorf("failed to write temp config file at {}: {}", tmp, cause);
                                   case ReplaceStep::Close:
                                   case ReplaceStep::SetMode:
                                     return core::errorf("failed to close temp config file at {}: {}", tmp, cause);
                                   case ReplaceStep::Rename:
                                     break;
                                 }
                                 return core::errorf("failed to move temp config file into place at {}: {}", path_,
                                                     cause);
                               });
}

}  // namespace vr::cfg

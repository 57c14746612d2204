// The command tree as data: nodes (the root, groups and leaf commands), their
// positional arguments and flags, each bound to a field of a command record.
// The parser (cli/parser.hpp) walks it; the help (cli/help.hpp) prints it; the
// completion tests compare the completion scripts against it.
#pragma once

#include <string>
#include <vector>

#include "cli/command.hpp"

namespace vr::cli {

// What a flag does beyond setting its field.
enum class FlagAction {
  Set,      // stores its value in the bound field
  Help,     // prints the help of the selected command and ends with status 0
  Version,  // prints the "version" variable and ends with status 0
};

struct Flag {
  std::string name{};  // long name, without "--"
  char shortName = 0;  // 0: no short form
  std::string help{};
  FlagAction action = FlagAction::Set;
  // Exactly one target for FlagAction::set: a yes/no flag or a text flag.
  bool* boolTarget = nullptr;
  std::string* textTarget = nullptr;
  // Given (and true), a failure prints no help on standard output before the
  // error line: standard output is kept for a document (--json).
  bool quietHelpOnError = false;

  bool takesValue() const { return textTarget != nullptr; }
};

struct Arg {
  std::string name{};  // shown as <name>
  std::string help;    // "${enum}" is replaced by the allowed values joined with ","
  bool required = false;
  std::vector<std::string> allowed{};  // empty: any text
  std::string* target = nullptr;
};

struct Node {
  std::string name{};  // empty for the root
  std::string help{};
  Command* command = nullptr;  // the record of a leaf command (nullptr for the root and groups)
  std::vector<Arg> args{};
  std::vector<Flag> flags{};  // also valid on every node below this one
  std::vector<Node> children{};
};

// The leaves below `node` in declaration order, each with its path of names
// from the root ("skills sync"). A leaf node itself gives nothing.
struct Leaf {
  std::string path;
  const Node* node;
};
std::vector<Leaf> leavesOf(const Node& node, const std::string& pathPrefix = "");

// The help text of an argument with "${enum}" filled in.
std::string argHelp(const Arg& arg);

}  // namespace vr::cli
